/*
 * Keeps the party roster, the current map and the dungeon derived from it, and uses the roster to
 * name players that the combat data knows only by entity id. Roster messages, announcements and
 * map changes each write under the storage's write lock. A roster that leaves the party standing
 * leads on to the class matching, while one that ends it leads to a combat reset in steps, with
 * the lock released between them. Functions ending in _locked expect the caller to hold the write
 * lock.
 */
#include "combat/party.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/clock.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "combat/nicknames.hpp"
#include "gamedata/tables.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::combat::data_storage";

// A complete roster ends the party when it shrinks to one member, or when the
// local player is no longer in it.
bool ends_party(const StorageData& d, const std::vector<PartyRow>& rows, std::size_t previous) {
  // With fewer than two stored rows there was no party to end, so repeated one-row rosters do not
  // trigger a reset each time.
  if (previous < 2) return false;
  if (rows.size() == 1) return true;
  // Without a usable local name absence cannot be judged: a blank one could match no row and make
  // an ordinary roster look like the party's end.
  if (!d.local_player_nickname) return false;
  const std::string_view local = trim_unicode(*d.local_player_nickname);
  if (local.empty()) return false;
  return std::none_of(rows.begin(), rows.end(), [&](const PartyRow& r) { return trim_unicode(r.name) == local; });
}

struct UnnamedPlayer {
  EntityId entity;
  std::size_t score;  // distinct skill codes over all its rows
};

// Lists players that appear as actors but have neither a nickname nor an owner. A code used on
// several targets counts once: codes {1, 2} on one target and {2, 3} on another give a score of 3.
std::vector<UnnamedPlayer> unnamed_players(const StorageData& d) {
  std::map<EntityId, std::set<std::uint32_t>> skills;  // ordered: ties go to the smaller id
  for (const auto& [target, record] : d.targets) {
    for (const auto& [actor, row] : record.actors) {
      if (!d.players.contains(actor) || d.nicknames.contains(actor) || d.summon_owners.contains(actor)) continue;
      auto& codes = skills[actor];
      for (const auto& [key, stats] : row.skills) codes.insert(key.skill);
    }
  }
  std::vector<UnnamedPlayer> out;
  for (const auto& [entity, codes] : skills) out.push_back({entity, codes.size()});
  return out;
}

}  // namespace

std::int32_t dungeon_for_map(std::uint32_t map_id, std::int32_t pending_dungeon) {
  if (is_overworld_map(map_id)) return 0;
  if (map_id >= 600'000 && map_id <= 699'999) return static_cast<std::int32_t>(map_id);
  // Compared in 64 bits, because in 32 bits a pending id of -1 would convert to unsigned and equal
  // map 4,294,967,295.
  if (map_id > 0 && static_cast<std::int64_t>(map_id) == pending_dungeon) return pending_dungeon;
  return 0;
}

void update_party_roster(DataStorage& storage, std::vector<PartyRow> rows, bool complete) {
  // An empty roster changes nothing, not even the roster time.
  if (rows.empty()) return;
  {
    auto d = storage.write();
    d->party_roster_ms = now_ms();
    d->party_roster_stale = false;
    const std::size_t previous = d->party_rows.size();
    if (!complete || !ends_party(*d, rows, previous)) {
      // A complete roster replaces the stored rows, while a partial one only adds rows or
      // overwrites those with the same name.
      if (complete) d->party_rows.clear();
      for (auto& row : rows) {
        std::string key = row.name;
        d->party_rows.insert_or_assign(std::move(key), std::move(row));
      }
      resolve_roster_by_class_locked(*d);
      return;
    }
    logging::info(kLog, "Party ended ({} -> {} members) — clearing party rows", previous, rows.size());
  }
  // The first lock ended with its block. The party rows are cleared only after the hook, so it
  // runs while the old ones are still stored.
  storage.run_reset_hook();
  {
    auto d = storage.write();
    d->party_rows.clear();
    d->pending_dungeon_id = 0;
    // With the announcement gone, a map in the 600,000 range keeps its dungeon, but one that
    // counted only because it was announced falls to 0.
    d->dungeon_id = d->map_id ? dungeon_for_map(*d->map_id, 0) : 0;
  }
  storage.clear_combat_data();
  storage.reset_flag.store(true, std::memory_order_relaxed);
}

void announce_dungeon(DataStorage& storage, std::int32_t dungeon) {
  if (dungeon <= 0) return;
  auto d = storage.write();
  d->pending_dungeon_id = dungeon;
  // A known map decides the result, so announcing some other id can give 0 until set_map brings
  // the matching map. With no map yet, the announced id holds at once.
  d->dungeon_id = d->map_id ? dungeon_for_map(*d->map_id, dungeon) : dungeon;
}

void set_map(DataStorage& storage, std::uint32_t map_id) {
  auto d = storage.write();
  d->party_scope_counts.clear();
  d->map_id = map_id;
  const std::int32_t dungeon = dungeon_for_map(map_id, d->pending_dungeon_id);
  if (dungeon != d->dungeon_id) {
    logging::debug(kLog, "Map {}: dungeon {} -> {}", map_id, d->dungeon_id, dungeon);
    d->dungeon_id = dungeon;
  }
}

void resolve_roster_member_locked(StorageData& d, const std::string& name) {
  if (d.party_rows.contains(std::string(trim_unicode(name)))) resolve_roster_by_class_locked(d);
}

// Matches by elimination: roster members whose name no entity carries are grouped by class and
// compared with the unnamed players of that class. Members without a class are left out, since
// nothing could be matched to them.
bool resolve_roster_by_class_locked(StorageData& d) {
  if (d.party_rows.size() < 2) return false;
  std::set<std::string_view> known;
  for (const auto& [entity, nickname] : d.nicknames) known.insert(trim_unicode(nickname));
  std::map<ClassId, std::vector<std::string>> unnamed_members;  // ordered: a fixed naming order
  std::size_t member_count = 0;
  for (const auto& [key, row] : d.party_rows) {
    const std::string_view name = trim_unicode(row.name);
    if (row.class_id == kNoClass || known.contains(name)) continue;
    unnamed_members[row.class_id].emplace_back(name);
    ++member_count;
  }
  if (unnamed_members.empty()) return false;
  const std::vector<UnnamedPlayer> players = unnamed_players(d);
  // More unnamed players than unnamed members means that someone outside this list is fighting
  // too, so a class match proves nothing. Three players against two members names nobody.
  if (players.size() > member_count) return false;

  std::vector<std::pair<std::string, EntityId>> choices;
  for (const auto& [class_id, names] : unnamed_members) {
    // Two unnamed members of one class cannot be told apart.
    if (names.size() != 1) continue;
    std::vector<UnnamedPlayer> candidates;
    for (const auto& p : players) {
      auto c = d.actor_classes.find(p.entity);
      if (c != d.actor_classes.end() && c->second == class_id) candidates.push_back(p);
    }
    if (candidates.empty()) continue;
    std::sort(candidates.begin(), candidates.end(), [](const UnnamedPlayer& a, const UnnamedPlayer& b) {
      return a.score != b.score ? a.score > b.score : a.entity < b.entity;
    });
    // A leader among several candidates needs at least three times the runner-up's distinct
    // skills: 9 against 3 is enough, 8 against 3 is not.
    if (candidates.size() == 1 || candidates[0].score >= 3 * candidates[1].score)
      choices.emplace_back(names.front(), candidates[0].entity);
  }
  // Names are set only after all choices are made, because the views in `known` point into the
  // nickname map that this call may change.
  for (const auto& [name, entity] : choices) {
    logging::info(kLog, "Roster: {} is entity {}, the one unnamed player of their class", log_quoted(name), entity);
    set_nickname_locked(d, entity, name, false);
  }
  return !choices.empty();
}

// Goes from the most specific source to the weakest: the server stored for the local nickname, the
// player's own id, their roster row, then the commonest server in the party.
std::uint16_t local_server_id(const DataStorage& storage) {
  auto d = storage.read();
  const std::string trimmed(d->local_player_nickname ? trim_unicode(*d->local_player_nickname) : std::string_view{});
  if (!trimmed.empty()) {
    if (auto it = d->nickname_servers.find(trimmed); it != d->nickname_servers.end()) return it->second;
    if (d->self_server_id != 0) return d->self_server_id;
    if (auto row = d->party_rows.find(trimmed); row != d->party_rows.end() && row->second.server_id != 0) {
      return row->second.server_id;
    }
  } else if (d->self_server_id != 0) {
    return d->self_server_id;
  }
  std::map<std::uint16_t, int> counts;  // ordered: the lowest id wins a tie
  for (const auto& [name, row] : d->party_rows) {
    if (row.server_id != 0) ++counts[row.server_id];
  }
  std::uint16_t best = 0;
  int best_count = 0;
  for (const auto& [id, count] : counts) {
    // The strict comparison over ascending ids keeps the lowest on a tie: two rows each for 1001
    // and 1002 give 1001.
    if (count > best_count) {
      best = id;
      best_count = count;
    }
  }
  return best;
}

void install_supporter_roster(DataStorage& storage, SupporterRoster roster) {
  auto handle = std::make_shared<const SupporterRoster>(std::move(roster));
  // Declared outside the locked block so that, if this is the last handle, the old roster is
  // destroyed after the lock is released.
  SupporterRosterHandle previous;
  {
    auto d = storage.write();
    previous = std::exchange(d->supporter_roster, std::move(handle));
  }
}

}  // namespace quorrix
