/*
 * Merges one actor's statistics into another's, and answers questions about actors that have a
 * separate row under each target they hit. The lookups share one rule for choosing among several
 * rows and scan the targets, as rows are stored by target first.
 */
#include "combat/actor_rows.hpp"

#include <algorithm>

#include "base/arith.hpp"

namespace quorrix {

// The actor's totals wrap on overflow, and so do the skill counters, while the skill sums for
// damage, multi-hit damage and regen stop at their limit.
void ActorStats::merge(ActorStats&& source) {
  damage = wrapping_add(damage, source.damage);
  party_heal = wrapping_add(party_heal, source.party_heal);
  regen = wrapping_add(regen, source.regen);
  damage_received = wrapping_add(damage_received, source.damage_received);
  hits_received = wrapping_add(hits_received, source.hits_received);
  last_hit_ms = std::max(last_hit_ms, source.last_hit_ms);
  // A class already known wins over the source's.
  if (class_id == kNoClass) class_id = source.class_id;
  for (auto& [key, src] : source.skills) {
    auto it = skills.find(key);
    if (it == skills.end()) {
      // A skill absent here is moved over whole. The moved-from value stays in the source map
      // until the clear at the end.
      skills.emplace(key, std::move(src));
      continue;
    }
    SkillStats& dst = it->second;
    for (auto [to, from] : {std::pair{&dst.hits, src.hits}, {&dst.crit, src.crit}, {&dst.back, src.back},
                            {&dst.frontal, src.frontal}, {&dst.shield_block, src.shield_block},
                            {&dst.parry, src.parry}, {&dst.perfect, src.perfect}, {&dst.double_hit, src.double_hit},
                            {&dst.iron_wall, src.iron_wall}, {&dst.regeneration, src.regeneration},
                            {&dst.perfect_block, src.perfect_block}, {&dst.miss, src.miss},
                            {&dst.resist, src.resist}, {&dst.multi_hit_count, src.multi_hit_count},
                            {&dst.multi_hit_hits, src.multi_hit_hits}}) {
      *to = wrapping_add(*to, from);
    }
    dst.damage = saturating_add(dst.damage, src.damage);
    dst.multi_hit_damage = saturating_add(dst.multi_hit_damage, src.multi_hit_damage);
    dst.regen = saturating_add(dst.regen, src.regen);
    dst.min_damage = std::min(dst.min_damage, src.min_damage);
    dst.max_damage = std::max(dst.max_damage, src.max_damage);
    dst.hit_times.insert(dst.hit_times.end(), src.hit_times.begin(), src.hit_times.end());
    // Appending breaks the time order: {100, 300} and {200} have to become {100, 200, 300}.
    std::sort(dst.hit_times.begin(), dst.hit_times.end());
    for (std::size_t i = 0; i < dst.skill_specs.size(); ++i) dst.skill_specs[i] |= src.skill_specs[i];
  }
  source.skills.clear();
}

namespace {
// The return type follows the constness of `Data`, so one body serves both overloads below.
template <class Data>
auto find_row(Data& d, EntityId actor, bool prefer, EntityId preferred_target) -> decltype(&d.targets.begin()->second.actors.begin()->second) {
  if (prefer) {
    if (auto t = d.targets.find(preferred_target); t != d.targets.end()) {
      if (auto row = t->second.actors.find(actor); row != t->second.actors.end()) return &row->second;
    }
  }
  decltype(&d.targets.begin()->second.actors.begin()->second) best = nullptr;
  EntityId best_target = 0;
  for (auto& [target, record] : d.targets) {
    auto row = record.actors.find(actor);
    if (row == record.actors.end()) continue;
    // The explicit tie rule makes the choice independent of map order: with a last hit of 500
    // under targets 9 and 4, the row under 4 is returned.
    if (!best || row->second.last_hit_ms > best->last_hit_ms ||
        (row->second.last_hit_ms == best->last_hit_ms && target < best_target)) {
      best = &row->second;
      best_target = target;
    }
  }
  return best;
}
}  // namespace

ActorStats* find_actor_row(StorageData& d, EntityId actor, bool prefer, EntityId preferred_target) {
  return find_row(d, actor, prefer, preferred_target);
}
const ActorStats* find_actor_row(const StorageData& d, EntityId actor, bool prefer, EntityId preferred_target) {
  return find_row(d, actor, prefer, preferred_target);
}

// The caller must already hold the storage's data for reading. The two direct lookups come first,
// because the search for an actor row visits the targets one by one.
bool is_known_combatant_locked(const StorageData& d, EntityId entity) {
  if (d.targets.contains(entity) || d.summon_owners.contains(entity)) return true;
  return std::any_of(d.targets.begin(), d.targets.end(),
                     [&](const auto& t) { return t.second.actors.contains(entity); });
}

bool is_known_combatant(const DataStorage& storage, EntityId entity) {
  // What read() returns lives until this whole expression ends, so it spans the scan.
  return is_known_combatant_locked(*storage.read(), entity);
}

}  // namespace quorrix
