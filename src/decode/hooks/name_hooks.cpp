/*
 * Feeds the names that three scanners find in a frame into the combat state. Tagged names go
 * through the loot-record rule; pattern names are registered as player names, and so are marker
 * names unless they are doubtful, in which case they are only stored as nicknames.
 */
#include "decode/hooks/name_hooks.hpp"

#include <map>

#include "base/name_text.hpp"
#include "combat/actor_rows.hpp"
#include "combat/nicknames.hpp"
#include "combat/spawn_apply.hpp"
#include "decode/messages/name_records.hpp"

namespace quorrix::hooks {
namespace {

}  // namespace

bool tagged_names(DataStorage& storage, Bytes frame) {
  for (const auto& t : scan_tagged_names(frame))
    if (handle_loot_record(storage, frame, t.entity, t.position, t.length)) return true;
  return false;
}

bool marker_names(DataStorage& storage, Bytes frame) {
  std::map<EntityId, FoundName> kept;  // per id the record with the longest range, the first on a tie
  for (auto& m : scan_marker_names(frame)) {
    auto [it, inserted] = kept.try_emplace(m.entity, m);
    if (!inserted && m.range.end - m.range.start > it->second.range.end - it->second.range.start) it->second = m;
  }
  bool handled = false;
  for (const auto& [id, record] : kept) {
    // The map counts distinct ids, so two records of one id still leave a name without a CJK
    // character unsure, unless the id is a known combatant.
    const bool sure = kept.size() > 1 || has_cjk_name_char(record.name) || is_known_combatant(storage, id);
    // An id that already has a nickname keeps it and does not make the result true.
    if (has_nickname(storage, id)) continue;
    if (sure) {
      register_player_name(storage, id, record.name);
      handled = true;
    } else {
      store_nickname_record(storage, id, record.name);
    }
  }
  return handled;
}

bool pattern_names(DataStorage& storage, Bytes frame) {
  const auto found = scan_pattern_names(frame);
  for (const auto& p : found) register_player_name(storage, p.entity, p.name);
  return !found.empty();
}

}  // namespace quorrix::hooks
