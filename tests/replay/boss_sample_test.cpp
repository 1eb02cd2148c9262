// The bundled boss-fight sample: it is what its generator writes, and replayed
// with the bundled game data it shows the party on the boss and gives one fight
// for the history.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "support/packet_log_writer.hpp"
#include "support/party_fight_log.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qxtest::PartyBossFight;

const fs::path kSample = fs::path(QX_SOURCE_DIR) / "samples" / "boss-fight.txt";

nlohmann::json replay_dump(const std::string& dump) {
  const auto r = qxtest::run_command(std::string(QX_METER_DEV) + " replay '" + kSample.string() + "' --gamedata '" +
                                     QX_SOURCE_DIR + "/data' --dump " + dump + " 2>/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return nlohmann::json::parse(r.out);
}

// Set QX_UPDATE_SAMPLES=1 to rewrite the sample after changing the fight.
TEST(BossSample, IsWhatTheGeneratorWrites) {
  qxtest::TempDir dir;
  const fs::path fresh = dir / "boss-fight.txt";
  const auto r = qxtest::run_command(std::string(QX_MAKE_SAMPLE_LOG) + " '" + fresh.string() + "'");
  ASSERT_EQ(r.exit_code, 0);
  if (std::getenv("QX_UPDATE_SAMPLES")) fs::copy_file(fresh, kSample, fs::copy_options::overwrite_existing);
  // No compressed bundles in it, so the bytes themselves can be compared.
  EXPECT_EQ(qxtest::read_file(kSample), qxtest::read_file(fresh));
}

TEST(BossSample, MeterShowsThePartyOnTheBoss) {
  const auto snapshot = replay_dump("snapshot:bossTargets");
  EXPECT_EQ(snapshot["targetName"], "Ancient Guardian");
  EXPECT_EQ(snapshot["targetId"], PartyBossFight::kBossEntity);
  EXPECT_EQ(snapshot["targetIsBoss"], true);
  EXPECT_EQ(snapshot["localPlayerId"], 1001);
  EXPECT_EQ(snapshot["battleTime"], (PartyBossFight::kSeconds - 1) * 1'000);
  // The boss had just as much HP as the party dealt, and died.
  EXPECT_EQ(snapshot["targetMaxHp"], PartyBossFight::boss_max_hp());
  EXPECT_EQ(snapshot["targetTotalDamage"], PartyBossFight::boss_max_hp());
  EXPECT_EQ(snapshot["targetCurrentHp"], 0);

  struct Row {
    std::uint32_t id;
    const char* name;
    const char* job;
    double amount;
    std::int64_t combat_power;
  };
  // The spirit's hits are in Cordelia's row; the names are the fight's own, none masked.
  const Row rows[] = {
      {1001, "Annelise", "검성", 738'077, 48'210},
      {1002, "Borislav", "수호성", 363'572, 45'870},
      {1003, "Cordelia", "정령성", 498'212, 47'390},
      {1004, "Dariusz", "호법성", 258'325, 44'120},
  };
  const auto& map = snapshot["map"];
  ASSERT_EQ(map.size(), std::size(rows)) << map.dump();
  double total = 0;
  for (const Row& row : rows) {
    const auto& got = map[std::to_string(row.id)];
    EXPECT_EQ(got["nickname"], row.name) << row.id;
    EXPECT_EQ(got["job"], row.job) << row.id;
    EXPECT_EQ(got["amount"], row.amount) << row.id;
    EXPECT_EQ(got["combatPower"], row.combat_power) << row.id;
    total += row.amount;
  }
  EXPECT_EQ(total, PartyBossFight::boss_max_hp());
}

TEST(BossSample, HistoryGetsOneBossFightWithItsBuffs) {
  const auto fights = replay_dump("fights");
  ASSERT_EQ(fights.size(), 1u) << fights.dump();
  const auto& fight = fights[0];
  EXPECT_EQ(fight["id"], "auto_" + std::to_string(PartyBossFight::kBossEntity) + "_" +
                             std::to_string(PartyBossFight::kT0 + 1'000));
  EXPECT_EQ(fight["bossName"], "Ancient Guardian");
  EXPECT_EQ(fight["durationMs"], (PartyBossFight::kSeconds - 1) * 1'000);
  EXPECT_EQ(fight["actors"].size(), 4u);
  // The mantra on each of the four, bleeding and stuns on the boss.
  std::map<std::pair<std::int64_t, std::int64_t>, int> buffs;
  for (const auto& b : fight["buffs"]) ++buffs[{b["on"].get<std::int64_t>(), b["id"].get<std::int64_t>()}];
  const std::map<std::pair<std::int64_t, std::int64_t>, int> expected = {
      {{1001, 181'600'101}, 1}, {{1002, 181'600'101}, 1}, {{1003, 181'600'101}, 1},
      {{1004, 181'600'101}, 1}, {{PartyBossFight::kBossEntity, 105}, 1}, {{PartyBossFight::kBossEntity, 104}, 1}};
  EXPECT_EQ(buffs, expected);
}

}  // namespace
