/*
 * Tracks HP, deaths and refills per entity and ends a fight on a zone change. The marks depend on
 * order: an HP of 1 must come before a value of 2 or more for the entity to count as restored.
 */
#include "combat/entity_state.hpp"

#include "base/arith.hpp"
#include "base/clock.hpp"
#include "base/logger.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = kStorageLogTarget;
constexpr std::int64_t kFightGoingOnMs = 1'500;
constexpr std::int64_t kZoneDebounceMs = 4'000;
}  // namespace

void set_max_hp(DataStorage& storage, EntityId entity, std::int32_t value) {
  if (value <= 0) return;
  storage.write()->max_hp[entity] = value;
}

void record_entity_state(DataStorage& storage, EntityId entity, std::int32_t hp) {
  if (hp < 0) return;
  auto d = storage.write();
  d->current_hp[entity] = hp;
  if (hp == 1) {
    d->one_hp_entities.insert(entity);
  } else if (hp >= 2 && d->one_hp_entities.contains(entity) && !d->killed_in_combat.contains(entity)) {
    d->hp_restored_entities.insert(entity);
  }
  // A first record with 0 HP leaves a maximum of 0 here, so max_hp_of can return 0 as well as
  // nothing.
  auto& max = d->max_hp[entity];  // created with 0 when missing
  if (hp > max) max = hp;
}

void mark_killed_in_combat(DataStorage& storage, EntityId entity) {
  auto d = storage.write();
  d->killed_in_combat.insert(entity);
  d->one_hp_entities.erase(entity);
}

bool on_zone_change(DataStorage& storage) {
  const std::int64_t now = now_ms();
  // The stored time starts at the smallest int64, so the subtraction has to saturate. Damage at
  // 10,000 and a zone change at 11,400 give 1,400, which is under 1,500, so the fight goes on.
  if (saturating_sub(now, storage.last_damage_ms.load(std::memory_order_relaxed)) < kFightGoingOnMs) return false;
  if (saturating_sub(now, storage.last_zone_reset_ms.load(std::memory_order_relaxed)) < kZoneDebounceMs) return false;
  if (storage.read()->targets.empty()) return false;
  storage.last_zone_reset_ms.store(now, std::memory_order_relaxed);
  // The hook runs before the clear, while the ending fight's data can still be read.
  storage.run_reset_hook();
  storage.clear_combat_data();
  storage.reset_flag.store(true, std::memory_order_relaxed);
  logging::info(kLog, "Zone change detected — combat data reset (identity preserved)");
  return true;
}

}  // namespace quorrix
