/*
 * Holds a scenario world and a calculator built over its storage and name tables. The methods put
 * events in through the recording functions instead of writing rows to the storage themselves.
 */
#pragma once
// A meter scenario plus the richer events the details views read: full
// DamageEvents (DoT, effects, multi-hits), misses and heal ticks.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "combat/damage_recording.hpp"
#include "dps/dps_calculator.hpp"
#include "support/damage_events.hpp"
#include "support/meter_scenario.hpp"

namespace quorrix::testing {

struct DetailsWorld {
  // Must be declared before calc, whose constructor takes this member's storage and tables.
  MeterWorld world;
  DpsCalculator calc;
  explicit DetailsWorld(const char* json = "{}")
      : world(scenario(json)), calc(world.storage, world.skills, world.npcs, nullptr) {}

  void record(DamageEvent e) {
    // Keeps the clock at the event's own time while it is recorded; the timestamp is read before
    // the event is moved away.
    ClockOverrideGuard clock(static_cast<std::int64_t>(e.timestamp));
    record_damage_event(*world.storage, std::move(e));
  }
  void miss(std::uint32_t actor, std::uint32_t target, std::uint32_t skill, bool resisted = false) {
    record_skill_hit(*world.storage, target, actor, skill, resisted);
  }
  void heal(std::uint32_t healer, std::uint32_t skill, bool hot, std::int64_t t, std::int64_t amount) {
    record_periodic_tick(*world.storage, healer, skill, amount, hot ? 1 : 0, t);
  }
  void names(std::initializer_list<std::pair<std::uint32_t, const char*>> skills) {
    // Edits a copy and replaces the table whole, so names not listed here stay.
    auto table = world.skills->copy();
    for (const auto& [code, name] : skills) table[static_cast<std::int32_t>(code)] = name;
    world.skills->replace(std::move(table));
  }
};

}  // namespace quorrix::testing
