// meter-dev replay … --dump snapshot[:MODE] on the three-player sample log
// (Gladiator 1001: 2500, Templar 1002: 1500, Ranger 1003: 4000 on NPC 40001,
// first hit 1704164645000, last 1704164647250).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/packet_log_writer.hpp"

namespace {

// The redirection is left to the caller: tests that parse JSON drop the error output, and the one
// that looks for an error message merges it in.
std::string replay(const std::string& dump) {
  return std::string(QX_METER_DEV) + " replay " + QX_SOURCE_DIR + "/samples/three-players.txt --dump " + dump;
}

TEST(DpsReplaySnapshot, MostDamageRowsMatchHandComputedValues) {
  const auto r = qxtest::run_command(replay("snapshot:mostDamage") + " 2>/dev/null");
  // This stops the test before the parser meets an error message, on which it would throw.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["targetMode"], "mostDamage");
  EXPECT_EQ(j["targetId"], 40001);
  EXPECT_EQ(j["battleTime"], 2250);
  EXPECT_EQ(j["targetTotalDamage"], 8000);
  // Damage per second is the amount over the battle time in ms, times 1000: 2500 / 2250 * 1000 is
  // about 1111.1. The share is a percentage of the target's total: 2500 of 8000 is 31.25.
  struct Row {
    const char* id;
    const char* job;
    double amount;
    double dps;
    double share;
  } rows[] = {
      {"1001", "검성", 2500, 2500.0 / 2250.0 * 1000.0, 31.25},
      {"1002", "수호성", 1500, 1500.0 / 2250.0 * 1000.0, 18.75},
      {"1003", "궁성", 4000, 4000.0 / 2250.0 * 1000.0, 50.0},
  };
  ASSERT_EQ(j["map"].size(), 3u);
  for (const auto& row : rows) {
    const auto& got = j["map"][row.id];
    EXPECT_EQ(got["job"], row.job) << row.id;
    EXPECT_EQ(got["amount"].get<double>(), row.amount) << row.id;
    // The comparison is exact, so the expected values divide first and multiply afterwards; the
    // other order could differ in the last bit.
    EXPECT_EQ(got["dps"].get<double>(), row.dps) << row.id;
    EXPECT_EQ(got["damageContribution"].get<double>(), row.share) << row.id;
    // The players have no nicknames in this log, so each row shows its own id as text.
    EXPECT_EQ(got["nickname"], row.id);
  }
}

TEST(DpsReplaySnapshot, DefaultModeAndUnknownMode) {
  // No boss and no local player: bossTargets selects nothing.
  const auto boss = qxtest::run_command(replay("snapshot") + " 2>/dev/null");
  ASSERT_EQ(boss.exit_code, 0);
  const auto j = nlohmann::json::parse(boss.out);
  EXPECT_EQ(j["targetMode"], "bossTargets");
  EXPECT_EQ(j["targetId"], 0);
  EXPECT_TRUE(j["map"].empty());

  // Mode names are case-sensitive. parse_target_mode answers an unknown name with LastHitByMe and
  // reports no error, so the refusal tested here keeps a typing mistake from quietly selecting
  // another mode.
  const auto bad = qxtest::run_command(replay("snapshot:mostdamage") + " 2>&1");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("unknown target mode 'mostdamage'"), std::string::npos) << bad.out;
}

}  // namespace
