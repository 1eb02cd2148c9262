#include "decode/messages/record_pass.hpp"

#include <string>
#include <string_view>

#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "combat/data_storage.hpp"
#include "combat/entity_state.hpp"
#include "combat/local_player.hpp"
#include "combat/nicknames.hpp"
#include "combat/party.hpp"
#include "combat/spawn_apply.hpp"
#include "combat/summons.hpp"
#include "decode/messages/record_scanners.hpp"
#include "decode/messages/spawn_records.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::capture::stream_processor";

Bytes range_of(Bytes chunk, const ByteRange& r) { return slice(chunk, r.start, r.end); }

void apply_loot_records(DataStorage& storage, Bytes range) {
  for (const auto& loot : scan_loot_records(range)) {
    if (is_confirmed_summon(storage, loot.entity)) link_summon(storage, loot.looter, loot.entity);
    register_player_name(storage, loot.looter, loot.name);
    record_nickname_server(storage, loot.name, loot.server);
    bool identifies = false;
    {
      auto d = storage.read();
      identifies = !d->confirmed_summons.contains(loot.entity) && d->targets.contains(loot.entity);
    }
    if (identifies && identify_local_player_from_loot(storage, loot.entity, loot.looter, loot.name))
      logging::info(kLog, "loot record: local player '{}' -> entity {}", loot.name, loot.looter);
  }
}

void apply_spawn_occurrences(DataStorage& storage, const NpcTable& npcs, Bytes range) {
  for (const auto& o : scan_spawn_occurrences(range)) {
    const std::size_t p = o.position + 2;
    if (o.low_byte == 0x44 || o.low_byte == 0x45) {
      if (auto name = parse_entity_name_record(range, p)) handle_entity_name(storage, *name);
      continue;
    }
    if (storage.read()->mob_codes.contains(entity_key(o.id))) continue;  // a known NPC
    handle_summon_link(storage, npcs, range, p);
  }
}

// While no self record names the local player, a character list entry under the
// local nickname binds it.
void apply_character_list(DataStorage& storage, Bytes range) {
  std::string nickname;
  {
    auto d = storage.read();
    if (d->identity_named || !d->local_player_nickname) return;
    nickname = std::string(trim_unicode(*d->local_player_nickname));
  }
  if (nickname.empty()) return;
  for (std::size_t i = 0; i + 5 < range.size(); ++i) {
    auto entry = character_list_entry_at(range, i);
    if (!entry || entry->name != nickname) continue;
    register_named_player(storage, entry->entity, entry->name);
    logging::info(kLog, "char-list: bound local player '{}' -> entity {}", entry->name, entry->entity);
    return;
  }
}

}  // namespace

void handle_identity_records(DataStorage& storage, Bytes range) {
  for (const auto& r : scan_identity_records(range)) {
    if (!r.name) {
      storage.write()->self_server_id = 0;
      if (set_self_identity(storage, r.entity, std::nullopt))
        logging::info(kLog, "self record: unnamed tutorial character -> entity {}", r.entity);
      continue;
    }
    if (r.entity >= 1 && r.entity <= 99) storage.write()->small_entity_ids.insert(r.entity);
    register_named_player(storage, r.entity, *r.name);
    if (!r.self) {
      logging::debug(kLog, "player record: '{}' -> entity {}", *r.name, r.entity);
      continue;
    }
    if (set_self_identity(storage, r.entity, r.name))
      logging::info(kLog, "self record: local player '{}' -> entity {}", *r.name, r.entity);
    record_nickname_server(storage, *r.name, r.server);
    if (r.server == 0 || (r.server >= 1000 && r.server <= 2999)) storage.write()->self_server_id = r.server;
    set_self_record(storage, *r.name, r.class_byte, r.level);
  }
}

void handle_party_roster(DataStorage& storage, Bytes range) {
  for (auto& roster : scan_party_rosters(range)) {
    logging::debug(kLog, "Party roster: {} members (complete={}, dungeon={})", roster.members.size(), roster.complete,
                   roster.dungeon);
    announce_dungeon(storage, roster.dungeon);
    update_party_roster(storage, std::move(roster.members), roster.complete);
  }
}

void record_pass(DataStorage& storage, const NpcTable& npc_names, Bytes chunk, std::span<const ByteRange> ranges) {
  for (const auto& r : ranges) apply_loot_records(storage, range_of(chunk, r));
  for (const auto& state : scan_entity_states(chunk)) record_entity_state(storage, state.entity, state.hp);
  for (const auto& r : ranges) apply_spawn_occurrences(storage, npc_names, range_of(chunk, r));
  for (const auto& r : ranges) apply_character_list(storage, range_of(chunk, r));
  for (const auto& r : ranges) handle_identity_records(storage, range_of(chunk, r));
  for (const auto& r : ranges) handle_party_roster(storage, range_of(chunk, r));
}

}  // namespace quorrix
