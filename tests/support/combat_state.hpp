#pragma once
// Short ways to put a combat state together for identity tests: rows recorded
// through the real damage path, links and marks set directly.
#include <cstdint>

#include "combat/damage_recording.hpp"
#include "combat/data_storage.hpp"
#include "support/damage_events.hpp"

namespace quorrix::testing {

// `actor` hits `target` once for `damage` with a player skill of class 0.
inline void deal(DataStorage& s, EntityId actor, EntityId target, std::int32_t damage,
                 std::uint32_t skill = kGladiatorSkill) {
  record_damage_event(s, hit(actor, target).skill(skill).damage(damage));
}

inline std::int64_t row_damage(const DataStorage& s, EntityId target, EntityId actor) {
  auto d = s.read();
  auto t = d->targets.find(target);
  if (t == d->targets.end()) return -1;
  auto a = t->second.actors.find(actor);
  return a == t->second.actors.end() ? -1 : a->second.damage;
}

inline std::int64_t total_damage(const DataStorage& s, EntityId target) {
  auto d = s.read();
  auto t = d->targets.find(target);
  return t == d->targets.end() ? -1 : t->second.total_damage;
}

}  // namespace quorrix::testing
