/*
 * Maintains which entity bears which nickname, and moves fight data along when a name changes
 * hands. Names funnel into set_nickname_locked, which takes the name from other holders before
 * storing it; forced calls skip the comparison of old and new name. The public functions take the
 * write lock once and pass the locked state down, because the lock cannot be taken twice. Changes
 * to the nickname map bump names_generation, and the two clearing functions also bump
 * identity_generation and then put the bound names back.
 */
#include "combat/nicknames.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/arith.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "combat/local_player.hpp"
#include "combat/party.hpp"
#include "combat/reidentification.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::combat::data_storage";

bool is_local_nickname(const StorageData& d, std::string_view name) {
  // Both sides are trimmed, so surrounding blanks do not matter; without a local nickname the
  // answer is false.
  return d.local_player_nickname && trim_unicode(*d.local_player_nickname) == trim_unicode(name);
}

// False when the stored name wins against an unforced new one.
bool new_name_wins(EntityId entity, const std::string& stored, const std::string& name) {
  // A new name with a CJK character wins even over a stored CJK name.
  if (has_cjk_name_char(name)) return true;
  if (!has_cjk_name_char(stored)) {
    // Sizes are bytes. A new name of 3 bytes loses to a stored one of 6, but a new one of 6
    // replaces one of 8, because only names of up to 5 bytes are held back.
    if (name.size() <= 5 && name.size() < stored.size()) {
      logging::debug(kLog, "Nickname: keeping {} for {}, rejecting shorter {}", log_quoted(stored), entity, log_quoted(name));
      return false;
    }
    return true;
  }
  // Here the stored name has CJK and the new one has not. Common CJK characters take three bytes
  // in UTF-8, so two of them make 6: a 5-letter name is rejected, a 6-letter one accepted.
  if (name.size() < stored.size()) {
    logging::debug(kLog, "Nickname: keeping CJK {} for {}, rejecting ASCII {}", log_quoted(stored), entity, log_quoted(name));
    return false;
  }
  return true;
}

// `evicted` loses `name` to `entity`. With transfer its summons and rows go to
// `entity`; without, its summons are unlinked and its damage leaves the totals.
void evict_name_holder(StorageData& d, EntityId evicted, EntityId entity, const std::string& name, bool forced) {
  logging::debug(kLog, "Name eviction: {} moved from entity {} to {}", log_quoted(name), evicted, entity);
  // Must be read before the erase from named_players below, after which it would be false for
  // everyone.
  const bool transfer = forced && d.named_players.contains(evicted);
  d.nicknames.erase(evicted);
  ++d.names_generation;
  d.players.erase(evicted);
  d.named_players.erase(evicted);
  d.pending_names.erase(evicted);
  for (auto it = d.summon_owners.begin(); it != d.summon_owners.end();) {
    // An entity never becomes its own owner: its link to the evicted one just goes.
    if (it->second == evicted && (!transfer || it->first == entity)) {
      it = d.summon_owners.erase(it);
      continue;
    }
    if (it->second == evicted) it->second = entity;
    ++it;
  }
  for (auto& [target, record] : d.targets) {
    auto row = record.actors.find(evicted);
    if (row == record.actors.end()) continue;
    // The row is moved out and erased first, so no iterator into the map is held while
    // actors[entity] may insert a new row.
    ActorStats taken = std::move(row->second);
    record.actors.erase(row);
    if (transfer) {
      // The damage only changes rows within the same target, so total_damage stays as it is.
      record.actors[entity].merge(std::move(taken));
    } else {
      // The row is gone for good, so its share leaves the total: 1,000 less a row of 300 leaves
      // 700.
      record.total_damage = wrapping_sub(record.total_damage, taken.damage);
    }
  }
}

bool is_known_entity(const StorageData& d, EntityId entity) {
  if (d.nicknames.contains(entity) || d.players.contains(entity) || d.named_players.contains(entity) ||
      d.summon_owners.contains(entity) || d.targets.contains(entity))
    return true;
  // Walks all targets, so it comes after the direct lookups. It finds actors that have a row in
  // the fight but no name or player mark yet.
  for (const auto& [target, record] : d.targets)
    if (record.actors.contains(entity)) return true;
  return false;
}

}  // namespace

void set_nickname_locked(StorageData& d, EntityId entity, const std::string& name, bool forced) {
  const std::string_view marker = forced ? " (forced)" : "";
  if (auto it = d.nicknames.find(entity); it == d.nicknames.end()) {
    logging::trace(kLog, "Nickname: setting {} for {}{}", log_quoted(name), entity, marker);
  } else if (it->second == name) {
    // Nothing is stored for an unchanged name, yet the local id still follows it in case it
    // pointed elsewhere.
    if (is_local_nickname(d, name)) d.local_player_id = local_id_of(entity);
    return;
  } else {
    if (!forced && !new_name_wins(entity, it->second, name)) return;
    logging::trace(kLog, "Nickname: replacing {} with {} for {}{}", log_quoted(it->second), log_quoted(name), entity, marker);
  }
  // Holders are collected first because evict_name_holder erases from d.nicknames, which must not
  // happen while this loop walks it.
  std::vector<EntityId> holders;
  for (const auto& [id, nickname] : d.nicknames)
    if (id != entity && nickname == name) holders.push_back(id);
  for (EntityId evicted : holders) evict_name_holder(d, evicted, entity, name, forced);

  d.nicknames[entity] = name;
  ++d.names_generation;
  // A name makes an entity a player and cuts its link to an owner, except for a confirmed summon,
  // which keeps its owner and stays out of players. The tables are refreshed only when the player
  // is new.
  if (!d.confirmed_summons.contains(entity)) {
    d.summon_owners.erase(entity);
    if (d.players.insert(entity).second) refresh_player_tables_locked(d);
  }
  if (is_local_nickname(d, name)) d.local_player_id = local_id_of(entity);
}

void register_player_name_locked(StorageData& d, EntityId entity, const std::string& name) {
  if (!is_known_entity(d, entity)) return;
  // This unforced path never takes a name away from a named player.
  for (const auto& [id, nickname] : d.nicknames)
    if (id != entity && nickname == name && d.named_players.contains(id)) return;
  // A named player's stored name can be confirmed here but not changed.
  if (d.named_players.contains(entity)) {
    auto own = d.nicknames.find(entity);
    if (own != d.nicknames.end() && own->second != name) return;
  }
  set_nickname_locked(d, entity, name, false);
  resolve_roster_member_locked(d, name);
}

void register_player_name(DataStorage& storage, EntityId entity, const std::string& name) {
  register_player_name_locked(*storage.write(), entity, name);
}

void store_nickname_record(DataStorage& storage, EntityId entity, const std::string& name) {
  auto d = storage.write();
  // The name waits in pending_names only while the entity has no nickname; a later record replaces
  // an earlier one.
  if (!d->nicknames.contains(entity)) d->pending_names[entity] = name;
}

void register_named_player_locked(StorageData& d, EntityId entity, const std::string& name) {
  d.named_players.insert(entity);
  // Forcing skips new_name_wins and, if the earlier holder was a named player too, moves its
  // summons and rows to this entity.
  set_nickname_locked(d, entity, name, true);
  resolve_roster_member_locked(d, name);
}

void register_named_player(DataStorage& storage, EntityId entity, const std::string& name) {
  register_named_player_locked(*storage.write(), entity, name);
}

void bind_local_identity(DataStorage& storage, EntityId entity, const std::string& name) {
  auto d = storage.write();
  // Kept apart from nicknames so that clear_identities and forget_local_player can restore it.
  d->bound_names[entity] = name;
  d->named_players.insert(entity);
  set_nickname_locked(*d, entity, name, true);
}

std::optional<std::string> nickname_of(const DataStorage& storage, EntityId entity) {
  auto d = storage.read();
  auto it = d->nicknames.find(entity);
  if (it == d->nicknames.end()) return std::nullopt;
  return it->second;
}

bool has_nickname(const DataStorage& storage, EntityId entity) { return storage.read()->nicknames.contains(entity); }

std::optional<EntityId> entity_of_nickname(const DataStorage& storage, std::string_view name) {
  auto d = storage.read();
  // A linear search for an exact, untrimmed match. If several entities bear the name, the first in
  // map order is returned.
  for (const auto& [entity, nickname] : d->nicknames) {
    if (nickname == name) return entity;
  }
  return std::nullopt;
}

void clear_identities(DataStorage& storage) {
  auto d = storage.write();
  ++d->identity_generation;
  ++d->names_generation;
  d->nicknames.clear();
  d->pending_names.clear();
  d->named_players.clear();
  // Bound names return as nicknames, but named_players stays empty. Players, summon links and
  // fight rows are not touched.
  for (const auto& [entity, name] : d->bound_names) d->nicknames[entity] = name;
}

void forget_local_player(DataStorage& storage) {
  auto d = storage.write();
  for (auto it = d->nicknames.begin(); it != d->nicknames.end();) {
    // The own character's entry is kept only when both its id and its name match the local player.
    const bool own = d->local_player_id && *d->local_player_id == local_id_of(it->first) && is_local_nickname(*d, it->second);
    // Unlike clear_identities, this keeps named players along with their names.
    if (d->named_players.contains(it->first) || own) {
      ++it;
    } else {
      it = d->nicknames.erase(it);
    }
  }
  d->pending_names.clear();
  for (const auto& [entity, name] : d->bound_names) d->nicknames[entity] = name;
  ++d->identity_generation;
  ++d->names_generation;
}

void record_nickname_server(DataStorage& storage, const std::string& nickname, std::uint16_t server) {
  if (server < 1000 || server > 2999) return;
  auto d = storage.write();
  // A full table takes no new names but still updates the server of a known one.
  if (d->nickname_servers.size() >= 10'000 && !d->nickname_servers.contains(nickname)) return;
  d->nickname_servers[nickname] = server;
}

std::uint16_t server_id_of_nickname_locked(const StorageData& d, std::string_view nickname) {
  auto it = d.nickname_servers.find(std::string(trim_unicode(nickname)));
  // 0 means no server is known; it cannot be a stored value, since record_nickname_server accepts
  // only 1000 to 2999.
  return it == d.nickname_servers.end() ? 0 : it->second;
}

std::uint16_t server_id_of_nickname(const DataStorage& storage, std::string_view nickname) {
  return server_id_of_nickname_locked(*storage.read(), nickname);
}

}  // namespace quorrix
