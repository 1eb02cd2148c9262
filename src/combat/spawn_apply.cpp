/*
 * Turns decoded spawn, name and owner records into changes of the combat state. A spawn first
 * clears the entity's old role, then stores its NPC data, then looks for an owner in a fixed order
 * that ends at the first match. An entity-name record is registered unconditionally, while names
 * from spawns and owner records only fill a gap. Nothing is kept here: all state lives in the
 * DataStorage passed in.
 */
#include "combat/spawn_apply.hpp"

#include <string_view>

#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "combat/entity_state.hpp"
#include "combat/nicknames.hpp"
#include "combat/players.hpp"
#include "combat/reidentification.hpp"
#include "combat/summons.hpp"
#include "decode/messages/name_records.hpp"
#include "gamedata/tables.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::capture::stream_processor";

void register_small_id(DataStorage& storage, EntityId entity) {
  if (entity >= 1 && entity <= 99) storage.write()->small_entity_ids.insert(entity);
}

std::optional<std::string> name_of(const SpawnRecord& r) {
  return r.name ? std::optional<std::string>(r.name->name) : std::nullopt;
}

}  // namespace

void apply_npc_block(DataStorage& storage, const NpcTable& npcs, EntityId entity, const NpcBlock& npc) {
  unclassify_npc(storage, entity, npc.code);
  // Boss and dummy are tested separately, so one code can earn both marks. A block without max_hp
  // leaves the stored maximum alone.
  if (npc_is_boss(npcs, npc.code)) storage.write()->boss_entities.insert(entity);
  if (npc_is_dummy(npcs, npc.code)) storage.write()->dummy_entities.insert(entity);
  if (npc.max_hp) set_max_hp(storage, entity, *npc.max_hp);
}

bool handle_summon_link(DataStorage& storage, const NpcTable& npcs, Bytes data, std::size_t p) {
  if (p >= data.size()) return false;
  auto spawn = decode_spawn(data, p);
  return spawn && handle_summon_link(storage, npcs, *spawn);
}

bool handle_summon_link(DataStorage& storage, const NpcTable& npcs, const SpawnRecord& record) {
  const SpawnRecord* spawn = &record;
  const EntityId k = spawn->entity;
  // Marking comes first because it wipes the id's earlier role and link; whatever the steps below
  // record must come after that.
  mark_summon(storage, k);
  register_small_id(storage, k);
  if (!spawn->has_body) return false;

  if (spawn->npc) {
    apply_npc_block(storage, npcs, k, *spawn->npc);
    // An ordinary NPC stops here with its code and HP recorded, so owner fields in its record are
    // not looked at.
    if (is_ordinary_npc(npcs, spawn->npc->code)) return false;
  }
  if (spawn->parent_key_owner) {
    const EntityId owner = *spawn->parent_key_owner;
    mark_summon_candidate(storage, owner);
    confirm_summon(storage, k, owner);
    logging::debug(kLog, "Summon {} linked to owner {} via parent_key", k, owner);
    note_summon_spawn(storage, owner, name_of(*spawn));
    return true;
  }
  if (spawn->name) {
    // The spawn's name is taken as the owner's nickname. A match on the entity itself is passed
    // over, and the search goes on with the remaining owner fields.
    auto owner = entity_of_nickname(storage, spawn->name->name);
    if (owner && *owner != k) {
      confirm_summon(storage, k, *owner);
      logging::trace(kLog, "Summon {} linked to owner {} via spawn name {}", k, *owner, log_quoted(spawn->name->name));
      return true;
    }
  }
  if (spawn->owner_key) {
    confirm_summon(storage, k, *spawn->owner_key);
    return true;
  }
  // The tag is the last resort and counts only while its id has no NPC code, so a summon is not
  // tied to a monster this way.
  if (spawn->owner_tag && !has_mob_code(storage, *spawn->owner_tag)) {
    const EntityId owner = *spawn->owner_tag;
    mark_summon_candidate(storage, owner);
    confirm_summon(storage, k, owner);
    if (spawn->kind == 0x5F) note_summon_spawn(storage, owner, name_of(*spawn));
    return true;
  }
  return false;
}

void note_summon_spawn(DataStorage& storage, EntityId owner, const std::optional<std::string>& name) {
  if (!name || has_nickname(storage, owner) || has_mob_code(storage, owner)) return;
  logging::info(kLog, "Summon spawn: owner {} is {}", owner, log_quoted(*name));
  register_player_name(storage, owner, *name);
}

void handle_entity_name(DataStorage& storage, const EntityName& record) {
  register_small_id(storage, record.entity);
  // The write handle is a temporary, so its lock ends with this statement, before
  // register_named_player takes its own.
  forget_entity_locked(*storage.write(), record.entity);
  register_named_player(storage, record.entity, record.name);
}

void handle_owner_record(DataStorage& storage, Bytes message, const OwnerRecord& record) {
  handle_owner_record(storage, record, owner_record_name(message, record));
}

void handle_owner_record(DataStorage& storage, const OwnerRecord& record, const std::optional<std::string>& name) {
  // The link and the name are independent: an unconfirmed summon, or a link that link_summon
  // refuses, does not keep the owner from being named.
  if (is_confirmed_summon(storage, record.summon)) link_summon(storage, record.owner, record.summon);
  if (name) handle_loot_name(storage, record.owner, *name);
}

bool handle_loot_record(DataStorage& storage, Bytes data, EntityId entity, std::size_t pos, std::size_t n) {
  auto name = name_field_at(data, pos, n);
  return name && handle_loot_name(storage, entity, *name);
}

bool handle_loot_name(DataStorage& storage, EntityId entity, const std::string& name) {
  if (has_nickname(storage, entity) || has_summon_owner(storage, entity)) return false;
  register_player_name(storage, entity, name);
  return true;
}

}  // namespace quorrix
