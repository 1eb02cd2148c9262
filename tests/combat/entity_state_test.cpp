/*
 * Drives the recorded fight state through HP reports and zone changes and reads back what was
 * kept. HP values enter through set_max_hp and record_entity_state; the accessors give an empty
 * optional where no value was accepted. The one-HP and killed marks share that state, so the order
 * of reports decides whether a refill counts as restored. The zone test replaces the clock, since
 * the outcome depends on the time since the last hit and since the last zone reset.
 */
#include "combat/entity_state.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "combat/damage_recording.hpp"
#include "support/damage_events.hpp"

using namespace quorrix;
using namespace quorrix::testing;

TEST(EntityState, MaxHpTakesOnlyPositiveValuesAndReplaces) {
  DataStorage s;
  set_max_hp(s, 7, 0);
  set_max_hp(s, 7, -5);
  EXPECT_FALSE(s.max_hp_of(7));
  set_max_hp(s, 7, 1000);
  set_max_hp(s, 7, 800);
  EXPECT_EQ(s.max_hp_of(7), 800);
}

TEST(EntityState, CurrentHpRaisesMaxHp) {
  DataStorage s;
  record_entity_state(s, 7, 1200);
  EXPECT_EQ(s.max_hp_of(7), 1200);
  EXPECT_EQ(s.current_hp_of(7), 1200);
  set_max_hp(s, 7, 5000);
  EXPECT_EQ(s.max_hp_of(7), 5000);
  // Zero is a reading and is kept for both values; -1 is none and leaves entity 9 unknown.
  record_entity_state(s, 8, 0);
  EXPECT_EQ(s.max_hp_of(8), 0);
  EXPECT_EQ(s.current_hp_of(8), 0);
  record_entity_state(s, 9, -1);
  EXPECT_FALSE(s.current_hp_of(9));
}

TEST(EntityState, RefillAfterOneHpWithoutDeath) {
  DataStorage s;
  record_entity_state(s, 7, 1);
  record_entity_state(s, 7, 100);
  EXPECT_TRUE(s.is_hp_restored(7));
  record_entity_state(s, 8, 1);
  mark_killed_in_combat(s, 8);
  record_entity_state(s, 8, 100);
  EXPECT_FALSE(s.is_hp_restored(8));
  EXPECT_TRUE(s.was_killed_in_combat(8));
  // The death also takes 8 off the one-HP list, so the later refill has nothing to match.
  EXPECT_FALSE(s.read()->one_hp_entities.contains(8));
  // Killed earlier in the fight, then at 1 HP and full again: still no dummy.
  mark_killed_in_combat(s, 9);
  record_entity_state(s, 9, 1);
  record_entity_state(s, 9, 100);
  EXPECT_FALSE(s.is_hp_restored(9));
}

TEST(ZoneChange, WaitsForTheFightToPauseAndDebounces) {
  DataStorage s;
  int hook_runs = 0;
  s.set_reset_hook([&] {
    ++hook_runs;
    EXPECT_FALSE(s.read()->targets.empty());  // runs before the clear, unlocked
  });
  {
    ClockOverrideGuard clock(kT0);
    EXPECT_FALSE(on_zone_change(s));  // nothing recorded yet
    record_damage_event(s, hit(1001, 50).at(kT0));
    s.write()->players.insert(1001);
  }
  EXPECT_EQ(hook_runs, 0);
  {
    // The hit was at kT0: 1,499 ms later the fight still counts as running, and at 1,500 ms the
    // reset goes through.
    ClockOverrideGuard clock(kT0 + 1'499);
    EXPECT_FALSE(on_zone_change(s));
  }
  {
    ClockOverrideGuard clock(kT0 + 1'500);
    EXPECT_TRUE(on_zone_change(s));
  }
  EXPECT_EQ(hook_runs, 1);
  // Taking the flag clears it, so one reset is reported once.
  EXPECT_TRUE(s.take_reset_flag());
  EXPECT_FALSE(s.take_reset_flag());
  EXPECT_TRUE(s.read()->targets.empty());
  EXPECT_TRUE(s.read()->players.contains(1001));
  {
    ClockOverrideGuard clock(kT0 + 2'000);
    record_damage_event(s, hit(1001, 50).at(kT0 + 2'000));
  }
  {
    // The newest hit is 3,499 ms old here, long past the 1,500 ms pause, so only the 4,000 ms
    // spacing between zone resets can refuse this one.
    ClockOverrideGuard clock(kT0 + 1'500 + 3'999);
    EXPECT_FALSE(on_zone_change(s));  // 3,999 ms after the last zone reset
  }
  {
    ClockOverrideGuard clock(kT0 + 1'500 + 4'000);
    EXPECT_TRUE(on_zone_change(s));
  }
  EXPECT_EQ(hook_runs, 2);
}
