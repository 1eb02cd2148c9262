/*
 * These tests fix the exact JSON text of a meter snapshot and the small conversions around it. A
 * snapshot starts from empty_snapshot(), is filled field by field and goes through
 * dps_snapshot_json, whose output is compared as a string, so a change in member order or number
 * format fails as well. The remaining tests cover the mapping between target mode names and the
 * enum, and the conversion from double to a 64-bit integer.
 */
#include <gtest/gtest.h>

#include <limits>

#include "dps/snapshot.hpp"

namespace quorrix {
namespace {

TEST(DpsSnapshotJson, EmptySnapshotMembersInOrder) {
  EXPECT_EQ(dps_snapshot_json(empty_snapshot()),
            R"({"map":{},"targetName":"","targetMode":"bossTargets","targetId":0,"detailTargetIds":[],)"
            R"("battleTime":0,"localPlayerId":null,"targetMaxHp":0,"targetTotalDamage":0,"targetCurrentHp":-1,)"
            R"("targetIsBoss":false,"targetMobCode":0,"dungeonId":0})");
}

TEST(DpsSnapshotJson, RowsSignedIdsAndNonFiniteNumbers) {
  DpsSnapshot s = empty_snapshot();
  // Row ids are ordered as unsigned numbers but printed as signed ones, so 7 comes before
  // 4294967295, which appears as "-1".
  s.rows[4294967295u] = DpsRow{"궁성", 2500.5, 5001.0, 62.5, "Aria", 1200, true};
  // JSON cannot express NaN or infinity, so both are written as null.
  s.rows[7] = DpsRow{"Unknown", std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 0.1, "7", 0, false};
  s.target_name = "Boss";
  s.target_mode = "mostDamage";
  s.target_id = static_cast<std::int32_t>(2147483648u);
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int,
  // and its negation would have a wider type.
  s.detail_target_ids = {-2147483647 - 1, 7};
  s.battle_time = 2000;
  // Unlike the row keys, this id is not folded to 32 signed bits: the same number is printed as
  // 4294967295 here and as "-1" in the map.
  s.local_player_id = 4294967295ll;
  s.target_max_hp = 500000;
  s.target_total_damage = 8001;
  s.target_current_hp = 0;
  s.target_is_boss = true;
  s.target_mob_code = 2000001;
  s.dungeon_id = 5;
  EXPECT_EQ(dps_snapshot_json(s),
            R"({"map":{"7":{"job":"Unknown","dps":null,"amount":null,"damageContribution":0.1,"nickname":"7",)"
            R"("combatPower":0,"isSupporter":false},"-1":{"job":"궁성","dps":2500.5,"amount":5001.0,)"
            R"("damageContribution":62.5,"nickname":"Aria","combatPower":1200,"isSupporter":true}},)"
            R"("targetName":"Boss","targetMode":"mostDamage","targetId":-2147483648,)"
            R"("detailTargetIds":[-2147483648,7],"battleTime":2000,"localPlayerId":4294967295,)"
            R"("targetMaxHp":500000,"targetTotalDamage":8001,"targetCurrentHp":0,"targetIsBoss":true,)"
            R"("targetMobCode":2000001,"dungeonId":5})");
}

// Names must match exactly. Wrong case, a trailing space or an empty string all give LastHitByMe.
TEST(DpsSnapshotJson, TargetModeNames) {
  struct Case {
    const char* name;
    TargetMode mode;
  } cases[] = {
      {"bossTargets", TargetMode::BossTargets},  {"mostDamage", TargetMode::MostDamage},
      {"mostRecent", TargetMode::MostRecent},    {"allTargets", TargetMode::AllTargets},
      {"trainTargets", TargetMode::TrainTargets}, {"lastHitByMe", TargetMode::LastHitByMe},
      {"alltargets", TargetMode::LastHitByMe},   {"", TargetMode::LastHitByMe},
      {"bossTargets ", TargetMode::LastHitByMe},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_target_mode(c.name), c.mode) << c.name;
  // The round trip relies on the modes being numbered 0 to 5 without gaps; a further mode needs a
  // higher bound here.
  for (int m = 0; m <= 5; ++m) {
    auto mode = static_cast<TargetMode>(m);
    EXPECT_EQ(parse_target_mode(target_mode_name(mode)), mode);
  }
}

TEST(DpsSnapshotJson, SaturatingConversion) {
  EXPECT_EQ(saturating_i64(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(saturating_i64(1e19), std::numeric_limits<std::int64_t>::max());
  // Doubles of this size lie 1024 apart, so the literal becomes 2^63 - 1024 = 9223372036854774784,
  // which still fits and must not be clamped.
  EXPECT_EQ(saturating_i64(9.223372036854775e18), 9223372036854774784);
  // The fraction is cut off towards zero; rounding down would give -3.
  EXPECT_EQ(saturating_i64(-2.9), -2);
  EXPECT_EQ(saturating_i64(12345.99), 12345);
}

}  // namespace
}  // namespace quorrix
