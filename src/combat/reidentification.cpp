/*
 * Repairs stored combat data when what is known about an entity changes. One function strips an
 * entity of its marks and hands a former summon's records to its owner; the other removes rows in
 * which the player side hit itself. Both need the caller's write lock.
 */
#include "combat/reidentification.hpp"

#include <vector>

#include "base/arith.hpp"

#include "combat/summons.hpp"

namespace quorrix {

void forget_entity_locked(StorageData& d, EntityId entity) {
  d.muted_summons.erase(entity);
  d.confirmed_summons.erase(entity);
  d.marked_summons.erase(entity);
  d.actor_classes.erase(entity);
  d.player_hit_targets.erase(entity);
  auto link = d.summon_owners.find(entity);
  if (link == d.summon_owners.end()) return;
  const EntityId old_owner = link->second;
  d.summon_owners.erase(link);
  // The link is erased first, so a chain that loops back stops at the entity itself. The next
  // check catches that, and the rows then stay where they are.
  const std::int32_t root = resolve_summon_owner(static_cast<std::int32_t>(old_owner), d.summon_owners);
  if (root < 1 || static_cast<EntityId>(root) == entity) return;
  const auto s = static_cast<EntityId>(root);

  for (auto& [target, record] : d.targets) {
    auto row = record.actors.find(entity);
    if (row == record.actors.end()) continue;
    // Moved out and erased before the owner's row is looked up, since that may insert. The
    // target's total stays the same, because the damage only changes actor.
    ActorStats taken = std::move(row->second);
    record.actors.erase(row);
    record.actors[s].merge(std::move(taken));
  }

  if (auto heals = d.heal_records.find(entity); heals != d.heal_records.end()) {
    HealRows taken = std::move(heals->second);
    d.heal_records.erase(heals);
    HealRows& into = d.heal_records[s];
    for (auto& [key, row] : taken) {
      auto [it, inserted] = into.try_emplace(key);
      HealRow& dst = it->second;
      // A fresh row needs its identity filled in; an existing one only grows.
      if (inserted) {
        dst.skill = key.skill;
        dst.periodic = key.is_dot;
      }
      dst.total = wrapping_add(dst.total, row.total);
      dst.count += row.count;
      dst.ticks.insert(dst.ticks.end(), row.ticks.begin(), row.ticks.end());
    }
  }

  // Keys are collected first, because moving entries would change the map during iteration.
  std::vector<DummyDotKey> keys;
  for (const auto& [key, events] : d.pending_dummy_dots) {
    if (key.second == entity) keys.push_back(key);
  }
  for (const auto& key : keys) {
    auto node = d.pending_dummy_dots.extract(key);
    auto& into = d.pending_dummy_dots[DummyDotKey{key.first, s}];
    for (auto& event : node.mapped()) {
      // The actor inside each event must agree with its new key.
      event.actor = s;
      into.push_back(std::move(event));
    }
  }
}

void refresh_player_tables_locked(StorageData& d) {
  if (d.players.empty()) return;
  // Judged by the resolved owner, so a player's summon counts as player side.
  auto is_player_side = [&](EntityId id) {
    return d.players.contains(resolve_summon_owner_id(id, d.summon_owners));
  };
  // Collects first and erases afterwards, so no map is changed while it is being walked.
  std::vector<std::pair<EntityId, std::vector<EntityId>>> listed;
  for (const auto& [target, record] : d.targets) {
    if (!is_player_side(target)) continue;
    std::vector<EntityId> actors;
    for (const auto& [actor, row] : record.actors) {
      if (is_player_side(actor)) actors.push_back(actor);
    }
    if (!actors.empty()) listed.emplace_back(target, std::move(actors));
  }
  for (const auto& [target, actors] : listed) {
    auto it = d.targets.find(target);
    if (it == d.targets.end()) continue;
    TargetRecord& record = it->second;
    for (EntityId actor : actors) {
      auto row = record.actors.find(actor);
      if (row == record.actors.end()) continue;
      record.total_damage = wrapping_sub(record.total_damage, row->second.damage);
      record.actors.erase(row);
    }
    // A target that was also hit by others keeps its record: 900 in total less a player's 300
    // leaves 600.
    if (record.actors.empty()) d.targets.erase(it);
  }
}

}  // namespace quorrix
