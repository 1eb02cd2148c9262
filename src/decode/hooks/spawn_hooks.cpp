/*
 * Applies spawn messages to the combat state: owner and name records are parsed here and applied
 * only if the parse succeeds, while summon links go to their handler as the raw frame and
 * position.
 */
#include "decode/hooks/spawn_hooks.hpp"

#include "combat/spawn_apply.hpp"
#include "decode/messages/spawn_records.hpp"

namespace quorrix::hooks {

bool summon_owner_record(DataStorage& storage, Bytes frame) {
  auto record = parse_summon_owner_record(frame);
  if (!record) return false;
  handle_owner_record(storage, frame, *record);
  return true;
}

bool summon_link(DataStorage& storage, const NpcTable& npc_names, Bytes frame, std::size_t pos) {
  return handle_summon_link(storage, npc_names, frame, pos);
}

void entity_name(DataStorage& storage, Bytes frame, std::size_t pos) {
  if (auto record = parse_entity_name_record(frame, pos)) handle_entity_name(storage, *record);
}

}  // namespace quorrix::hooks
