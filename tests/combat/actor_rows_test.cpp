/*
 * Checks how one actor's rows are looked up and merged in the combat storage, and which ids count
 * as known combatants. Rows are put straight into the maps, by target id and then actor id, with
 * no packets involved. The lookup tests compare addresses, so the result must point at the stored
 * row itself and not at a copy.
 */
#include "combat/actor_rows.hpp"

#include <gtest/gtest.h>

using namespace quorrix;

namespace {
ActorStats row_with_last_hit(std::int64_t ms) {
  ActorStats row;
  row.last_hit_ms = ms;
  return row;
}
}  // namespace

TEST(FindActorRow, PrefersTheAskedTargetThenTheLatestHit) {
  StorageData d;
  d.targets[10].actors[1] = row_with_last_hit(1'000);
  d.targets[20].actors[1] = row_with_last_hit(2'000);
  d.targets[30].actors[2] = row_with_last_hit(9'000);
  // The hit at 2'000 on target 20 beats the one at 1'000 on target 10. The 9'000 on target 30 is
  // the latest of all but belongs to actor 2.
  EXPECT_EQ(find_actor_row(d, 1, false, 0), &d.targets[20].actors[1]);
  EXPECT_EQ(find_actor_row(d, 1, true, 10), &d.targets[10].actors[1]);
  // Target 30 has no row for actor 1, so the asked target gives way to the latest hit.
  EXPECT_EQ(find_actor_row(d, 1, true, 30), &d.targets[20].actors[1]);
  EXPECT_EQ(find_actor_row(d, 3, false, 0), nullptr);
  EXPECT_EQ(find_actor_row(StorageData{}, 1, false, 0), nullptr);
}

TEST(FindActorRow, EqualLastHitsGoToTheSmallerTargetId) {
  StorageData d;
  // Target 7 goes in before 3, so a tie settled by insertion order would fail.
  d.targets[7].actors[1] = row_with_last_hit(500);
  d.targets[3].actors[1] = row_with_last_hit(500);
  EXPECT_EQ(find_actor_row(d, 1, false, 0), &d.targets[3].actors[1]);
}

TEST(ActorStatsMerge, AddsSumsAndMergesSkillRows) {
  ActorStats into;
  into.damage = 100;
  into.class_id = 5;
  into.last_hit_ms = 20;
  auto& a = into.skills[SkillKey{100100, 0}] = SkillStats::fresh(SkillKey{100100, 0});
  a.hit_times = {20};
  a.hits = 1;
  // One below the limit: adding the other row's 10 must stop at the maximum instead of wrapping to
  // a negative number.
  a.damage = std::numeric_limits<std::int32_t>::max() - 1;
  a.min_damage = 50;
  a.skill_specs = {0, 1, 0, 0, 0};

  ActorStats from;
  from.damage = 40;
  from.hits_received = 2;
  from.class_id = 2;
  from.last_hit_ms = 30;
  auto& b = from.skills[SkillKey{100100, 0}] = SkillStats::fresh(SkillKey{100100, 0});
  // These times lie on both sides of 20, so appending without sorting would fail.
  b.hit_times = {10, 30};
  b.hits = 2;
  b.damage = 10;
  b.min_damage = 40;
  b.max_damage = 90;
  b.skill_specs = {1, 0, 0, 0, 0};
  from.skills[SkillKey{200, 1}] = SkillStats::fresh(SkillKey{200, 1});

  into.merge(std::move(from));
  EXPECT_EQ(into.damage, 140);
  EXPECT_EQ(into.hits_received, 2);
  EXPECT_EQ(into.last_hit_ms, 30);
  EXPECT_EQ(into.class_id, 5);
  const auto& merged = into.skills.at(SkillKey{100100, 0});
  EXPECT_EQ(merged.hit_times, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(merged.hits, 3);
  EXPECT_EQ(merged.damage, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(merged.min_damage, 40);
  EXPECT_EQ(merged.max_damage, 90);
  EXPECT_EQ(merged.skill_specs, (std::array<std::uint8_t, 5>{1, 1, 0, 0, 0}));
  EXPECT_TRUE(into.skills.contains(SkillKey{200, 1}));

  // A class already set is kept, as 5 was against 2 above; an unset one is taken from the other
  // row.
  ActorStats classless;
  ActorStats with_class;
  with_class.class_id = 3;
  classless.merge(std::move(with_class));
  EXPECT_EQ(classless.class_id, 3);
}

TEST(KnownCombatant, RowsTargetsAndSummons) {
  DataStorage s;
  {
    // The block ends this write handle before the checks go to the same storage.
    auto d = s.write();
    d->targets[10].actors[1] = ActorStats{};
    d->summon_owners[5] = 1;
  }
  EXPECT_TRUE(is_known_combatant(s, 1));
  EXPECT_TRUE(is_known_combatant(s, 10));
  EXPECT_TRUE(is_known_combatant(s, 5));
  EXPECT_FALSE(is_known_combatant(s, 2));
}
