/*
 * Checks the mapping from skill codes to classes and class names, and what happens to an entity
 * once it is declared an NPC. The NPC tests build damage through record_damage_event, which also
 * makes the attacker a player, then call unclassify_npc and inspect the storage for withdrawn
 * rows, totals and marks.
 */
#include "combat/players.hpp"

#include <gtest/gtest.h>

#include "combat/damage_recording.hpp"
#include "support/damage_events.hpp"

using namespace quorrix;
using quorrix::testing::hit;

// Rows sit on both sides of a range edge: 103'500 gives class 6 and 103'501 gives 255, the answer
// for a code without a class. Codes from 16'000'000 are split into narrow bands, so 16'080'000 is
// class 6 while 16'090'000 is not. The band at 16'001'100 has no twin at 17'001'100.
TEST(ClassFromSkillCode, BoundaryTable) {
  struct Case { std::uint32_t code; ClassId expected; };
  const Case cases[] = {
      {100'509, 255}, {100'510, 6}, {103'500, 6}, {103'501, 255}, {109'299, 255}, {109'300, 6},
      {109'362, 6}, {109'363, 255}, {3'000'000, 255}, {9'999'999, 255}, {10'500'000, 255},
      {11'000'000, 255}, {11'010'000, 0}, {12'010'000, 1}, {13'010'000, 3}, {14'010'000, 2},
      {15'010'000, 4}, {17'010'000, 5}, {18'010'000, 7}, {19'999'999, 8}, {20'000'000, 255},
      {16'000'000, 255}, {16'001'099, 255}, {16'001'100, 6}, {16'001'399, 6}, {16'001'400, 255},
      {16'010'000, 6}, {16'080'000, 6}, {16'090'000, 255}, {16'130'000, 255}, {16'140'000, 6},
      {16'160'000, 255}, {16'170'000, 6}, {16'370'000, 6}, {16'380'000, 255}, {16'700'000, 6},
      {16'760'000, 6}, {16'770'000, 255}, {16'800'000, 6}, {16'810'000, 255}, {16'990'000, 255},
      {17'001'100, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(class_from_skill_code(c.code), c.expected) << c.code;
}

// Ids past the last class, as well as kNoClass, give an empty optional rather than a placeholder
// text.
TEST(ClassName, NamesTheNineClassesOnly) {
  EXPECT_EQ(class_name(0), "검성");
  EXPECT_EQ(class_name(8), "권성");
  EXPECT_FALSE(class_name(9));
  EXPECT_FALSE(class_name(kNoClass));
}

// Target 50 holds 300 + 100 damage, so withdrawing 1001 must leave exactly the 100 of 1002.
TEST(UnclassifyNpc, WithdrawsAPlayerAndItsRows) {
  DataStorage s;
  record_damage_event(s, hit(1001, 50).damage(300));
  record_damage_event(s, hit(1002, 50).damage(100));
  record_damage_event(s, hit(1001, 60).damage(200));
  s.write()->one_hp_entities.insert(1001);
  EXPECT_TRUE(is_player(s, 1001));

  unclassify_npc(s, 1001, 2000001);
  EXPECT_FALSE(is_player(s, 1001));
  auto d = s.read();
  EXPECT_EQ(d->targets.at(50).total_damage, 100);
  EXPECT_FALSE(d->targets.at(50).actors.contains(1001));
  EXPECT_EQ(d->targets.at(60).total_damage, 0);  // kept without rows
  EXPECT_TRUE(d->targets.at(60).actors.empty());
  EXPECT_FALSE(d->one_hp_entities.contains(1001));
}

// Entity 2222 has dealt no damage, so totals stay at 300. A second call overwrites the first code,
// and the hp_restored_entities mark goes as well.
TEST(UnclassifyNpc, ANonPlayerOnlyGetsItsCode) {
  DataStorage s;
  record_damage_event(s, hit(1001, 50).damage(300));
  EXPECT_FALSE(has_mob_code(s, 2222));
  EXPECT_FALSE(mob_code_of(s, 2222));
  s.write()->hp_restored_entities.insert(2222);
  unclassify_npc(s, 2222, 2000001);
  unclassify_npc(s, 2222, 2000002);
  EXPECT_EQ(mob_code_of(s, 2222), 2000002u);
  EXPECT_FALSE(s.read()->hp_restored_entities.contains(2222));
  EXPECT_EQ(s.read()->targets.at(50).total_damage, 300);
}
