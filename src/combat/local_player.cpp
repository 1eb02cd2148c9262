/*
 * Decides which entity is the user's own character from kinds of evidence that can contradict each
 * other. The four identified and named flags remember where the present id came from, and each
 * source checks them before it overrides another. A self record replaces whatever is there,
 * own-stats records can replace any id after repeated sightings, loot gives way to a self record,
 * and party-scope counts give way to both names and own stats. Each decision reads and changes the
 * flags under one write lock.
 */
#include "combat/local_player.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "combat/nicknames.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::combat::data_storage";

bool in_identity_range(EntityId entity) { return entity >= 100 && entity <= 9'999'999; }

std::string debug_form(const std::optional<std::int64_t>& id) {
  return id ? "Some(" + std::to_string(*id) + ")" : std::string("None");
}

// The party-scope entity seen far more often than any other, if there is one.
std::optional<EntityId> party_scope_winner(const StorageData& d) {
  std::optional<EntityId> best;
  std::uint32_t best_count = 0;
  std::uint32_t runner_up = 0;
  for (const auto& [entity, count] : d.party_scope_counts) {
    // Entities skipped here do not count as runner-up either, so a busy summon or mob cannot block
    // a real winner.
    if (!d.players.contains(entity) || d.summon_owners.contains(entity) || d.marked_summons.contains(entity) ||
        d.mob_codes.contains(entity))
      continue;
    if (!best || count > best_count) {
      // The beaten leader becomes a runner-up, so the result does not depend on map order. Counts
      // 30, 10, 50 leave 50 as best and 30 as runner-up.
      if (best) runner_up = std::max(runner_up, best_count);
      best = entity;
      best_count = count;
    } else {
      runner_up = std::max(runner_up, count);
    }
  }
  // Without a rival the 24 sightings alone decide. A best of 24 wins against a runner-up of 6,
  // since 4 * 6 is 24, but not against 7. The 64-bit type keeps the product from overflowing.
  const std::uint64_t floor = std::max<std::uint32_t>(runner_up, 1);
  if (!best || best_count < 24 || best_count < 4 * floor) return std::nullopt;
  return best;
}

struct LootCandidate {
  // Points at a key inside loot_names, so it is valid only while the write lock is held and that
  // map is unchanged.
  const std::string* name;
  EntityId player;
  std::size_t targets;
};

}  // namespace

std::optional<std::int64_t> local_player(const DataStorage& storage) { return storage.read()->local_player_id; }
std::optional<std::string> local_nickname(const DataStorage& storage) { return storage.read()->local_player_nickname; }

bool set_self_identity(DataStorage& storage, EntityId entity, const std::optional<std::string>& nickname) {
  auto d = storage.write();
  // Both results must be worked out before the assignments below overwrite the state they compare.
  const bool same = d->identity_named && d->local_player_id == local_id_of(entity) && d->local_player_nickname == nickname;
  const bool changed = same ? d->loot_identified : true;
  d->loot_identified = false;
  d->scope_identified = false;
  d->own_stats_identified = false;
  d->own_stats_candidate = {};
  d->identity_named = true;
  d->local_player_id = local_id_of(entity);
  d->local_player_nickname = nickname;
  return changed;
}

std::optional<EntityId> identify_local_player_from_own_stats(DataStorage& storage, EntityId entity) {
  if (!in_identity_range(entity)) return std::nullopt;
  auto d = storage.write();
  auto& candidate = d->own_stats_candidate;
  // A record for the current player drops a half-counted rival, so the three sightings have to
  // follow each other.
  if (d->local_player_id == local_id_of(entity)) {
    candidate = {};
    return std::nullopt;
  }
  if (candidate.present && candidate.entity == entity) {
    // The first sighting stores a count of 1 below, the second makes it 2 and returns, the third
    // makes it 3 and switches. Another entity in between starts over at 1; ids out of range leave
    // the count alone.
    if (++candidate.sightings < 3) return std::nullopt;
    logging::info(kLog, "own-stats records: local player -> entity {} (was {})", entity, debug_form(d->local_player_id));
    candidate = {};
    d->local_player_id = local_id_of(entity);
    d->scope_identified = true;
    d->own_stats_identified = true;
    d->loot_identified = false;
    // The nickname set with the earlier named identity goes too, or it would stay attached to the
    // new entity.
    if (d->identity_named) {
      d->identity_named = false;
      d->local_player_nickname.reset();
    }
    return entity;
  }
  candidate = {1, entity, 1};
  return std::nullopt;
}

void identify_local_player_from_party_scope(DataStorage& storage, EntityId entity) {
  if (!in_identity_range(entity)) return;
  auto d = storage.write();
  if (d->party_scope_entities.size() <= 9'999) d->party_scope_entities.insert(entity);
  auto it = d->party_scope_counts.find(entity);
  if (it == d->party_scope_counts.end()) {
    // At 10,000 entries new entities are ignored, while those already in the map go on counting.
    if (d->party_scope_counts.size() > 9'999) return;
    it = d->party_scope_counts.emplace(entity, 0).first;
  }
  const std::uint32_t count = ++it->second;
  // The scan over all counts runs only on every eighth sighting of an entity. 24 is a multiple of
  // 8, so an entity reaching the minimum is checked at once.
  if (count % 8 != 0) return;
  // An id that is set without this flag came from another source and stands.
  if (d->local_player_id && !d->scope_identified) return;
  if (d->identity_named || d->own_stats_identified) return;
  auto winner = party_scope_winner(*d);
  if (!winner || d->local_player_id == local_id_of(*winner)) return;
  logging::info(kLog, "party-scope records: local player -> entity {}", *winner);
  d->local_player_id = local_id_of(*winner);
  d->scope_identified = true;
}

bool identify_local_player_from_loot(DataStorage& storage, EntityId target, EntityId player, const std::string& name) {
  auto d = storage.write();
  auto& entry = d->loot_names[name];
  entry.player = player;
  if (entry.targets.size() <= 9'999) entry.targets.insert(target);

  std::vector<LootCandidate> candidates;
  // Only names whose entity also appeared in party-scope records compete.
  for (const auto& [n, e] : d->loot_names)
    if (d->party_scope_entities.contains(e.player)) candidates.push_back({&n, e.player, e.targets.size()});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LootCandidate& a, const LootCandidate& b) { return a.targets > b.targets; });
  if (candidates.empty()) return false;
  // After the sort a tie for first place shows in the first two entries. An id that came from loot
  // is then withdrawn, which counts as a change; an id from elsewhere stays.
  if (candidates.size() >= 2 && candidates[0].targets == candidates[1].targets) {
    const bool was_loot = d->loot_identified;
    d->loot_identified = false;
    logging::info(kLog, "loot records name several players equally; not using them to identify you");
    if (!was_loot) return false;
    d->identity_named = false;
    d->local_player_id.reset();
    return true;
  }
  const LootCandidate& best = candidates[0];
  if (d->identity_named && !d->loot_identified) return false;
  // Loot may add a name to an id from own stats, but not move it to another entity.
  if (d->own_stats_identified && d->local_player_id != local_id_of(best.player)) return false;
  if (d->local_player_nickname) {
    const std::string_view local = trim_unicode(*d->local_player_nickname);
    std::optional<EntityId> in_question;
    if (d->own_stats_identified) {
      in_question = best.player;
    } else if (d->local_player_id) {
      // The cast undoes the sign widening of local_id_of: entity 4,294,967,295 is kept as -1 and
      // becomes 4,294,967,295 again.
      in_question = static_cast<EntityId>(*d->local_player_id);
    }
    if (in_question) {
      auto nick = d->nicknames.find(*in_question);
      // If that entity already bears the local nickname, loot naming someone else is not believed.
      if (nick != d->nicknames.end() && nick->second == local && *best.name != local) return false;
    }
  }
  if (d->identity_named && d->local_player_id == local_id_of(best.player) && d->local_player_nickname == *best.name)
    return false;
  d->loot_identified = true;
  d->scope_identified = false;
  d->own_stats_identified = false;
  d->own_stats_candidate = {};
  d->identity_named = true;
  d->local_player_id = local_id_of(best.player);
  d->local_player_nickname = *best.name;
  return true;
}

bool may_bind_local_actor(const DataStorage& storage, std::int64_t entity, bool manual) {
  if (manual) return true;
  auto d = storage.read();
  // The stored id is sign-widened, so `entity` must come in the same form as local_id_of gives.
  // With no id stored the comparison is false.
  if (d->identity_named && !d->loot_identified) return d->local_player_id == entity;
  return true;
}

void set_self_record(DataStorage& storage, const std::string& nickname, ClassId class_id,
                     std::optional<std::uint32_t> level) {
  auto d = storage.write();
  if (d->self_record && d->self_record->nickname == nickname) {
    if (class_id != kNoClass) d->self_record->class_id = class_id;
    if (level) d->self_record->level = level;
    return;
  }
  // A different name replaces the whole record, so no class or level of the earlier character is
  // carried over.
  d->self_record = SelfRecord{nickname, class_id, level};
}

}  // namespace quorrix
