// Target selection of the meter, one table per mode, driven through scenarios.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "dps/dps_calculator.hpp"
#include "support/meter_scenario.hpp"

namespace quorrix {
namespace {

using testing::scenario;

// `world` holds only the members of the scenario's JSON object; braces and the NPC table are added
// later. The defaults of target and name describe a selection that found nothing.
struct Case {
  const char* what;
  std::string world;
  std::vector<std::int32_t> detail;
  std::int32_t target = 0;
  std::string name;
};

// Two bosses (codes 2000001) and plain mobs (2000002); the local player is 100.
const char* kNpcs = R"("npcs": {"2000001": {"name": "Boss", "boss": true}, "2000002": {"name": "Imp"},
                                 "2000003": {"name": "Dummy", "dummy": true}})";

// The comma is added only when there is a body, because JSON allows none before the closing brace.
std::string world(const std::string& body) { return std::string("{") + kNpcs + (body.empty() ? "" : ", ") + body + "}"; }

// Each case gets its own storage and calculator, so neither rows nor a published target can pass
// from one case to the next.
void run_table(const char* mode, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto w = scenario(world(c.world));
    DpsCalculator calc(w.storage, w.skills, w.npcs, nullptr);
    calc.set_target_mode(mode);
    const DpsSnapshot s = calc.compute_snapshot();
    EXPECT_EQ(s.detail_target_ids, c.detail) << mode << ": " << c.what;
    EXPECT_EQ(s.target_id, c.target) << mode << ": " << c.what;
    EXPECT_EQ(s.target_name, c.name) << mode << ": " << c.what;
    EXPECT_EQ(s.target_mode, mode) << c.what;
    // compute_snapshot also writes the selected id back to the storage, unsigned there and signed
    // in the snapshot. Group modes and empty selections publish 0.
    EXPECT_EQ(w.storage->read()->published_target, static_cast<std::uint32_t>(c.target)) << mode << ": " << c.what;
  }
}

// In the open world, the own side is the local player, its summons and its party members. Boss
// 9001 is left out despite 1,000 damage because only a stranger hit it, and of the fights with 50,
// 55 and 60 damage the party member's 9005 wins. In a dungeon the hits of strangers do count, but
// there is no fallback to ordinary mobs.
TEST(DpsTargetSelection, BossTargets) {
  run_table("bossTargets", {
      {"the boss hit last wins",
       R"("local": 100, "mobs": {"9001": 2000001, "9002": 2000001},
          "hits": [{"t": 1000, "actor": 100, "target": 9002, "dmg": 5}, {"t": 2000, "actor": 100, "target": 9001, "dmg": 5}])",
       {9001}, 9001, "Boss"},
      {"equal last hits: the later visited",
       R"("local": 100, "mobs": {"9001": 2000001, "9002": 2000001},
          "hits": [{"t": 1000, "actor": 100, "target": 9001, "dmg": 5}, {"t": 1000, "actor": 100, "target": 9002, "dmg": 5}])",
       {9002}, 9002, "Boss"},
      {"in a dungeon a boss hit only by strangers counts",
       R"("local": 100, "dungeon": 5, "mobs": {"9001": 2000001},
          "hits": [{"t": 1000, "actor": 200, "target": 9001, "dmg": 5}])",
       {9001}, 9001, "Boss"},
      {"open world: strangers' boss is no candidate, the own side's biggest fight is",
       R"("local": 100, "mobs": {"9001": 2000001, "9003": 2000002, "9004": 2000002, "9005": 2000002},
          "nicknames": {"201": "Brin"}, "summons": {"500": 100},
          "party": {"at": 0, "rows": [{"name": "Brin", "class": 0}]},
          "hits": [{"t": 1000, "actor": 200, "target": 9001, "dmg": 1000},
                   {"t": 1000, "actor": 100, "target": 9003, "dmg": 50},
                   {"t": 1000, "actor": 500, "target": 9004, "dmg": 55},
                   {"t": 1000, "actor": 201, "target": 9005, "dmg": 60}])",
       {9005}, 9005, "Imp"},
      {"open world without a local player: nothing",
       R"("mobs": {"9001": 2000001}, "hits": [{"t": 1000, "actor": 200, "target": 9001, "dmg": 5}])",
       {}, 0, ""},
      {"dungeon without a boss: no fallback",
       R"("local": 100, "dungeon": 5, "mobs": {"9003": 2000002},
          "hits": [{"t": 1000, "actor": 100, "target": 9003, "dmg": 5}])",
       {}, 0, ""},
  });
}

TEST(DpsTargetSelection, MostDamageAndMostRecent) {
  // Target 9001 leads on damage with 70 + 1 = 71 against 70, but 9002 was hit last, at 2000
  // against 1500, so the same world gives each mode a different answer.
  const char* two = R"("mobs": {"9001": 2000002, "9002": 2000002},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "dmg": 70}, {"t": 2000, "actor": 100, "target": 9002, "dmg": 70},
               {"t": 1500, "actor": 101, "target": 9001, "dmg": 1}])";
  // In the tie, 9002 wins although it was hit first, so the order of the hits does not decide
  // between equal totals.
  run_table("mostDamage", {
      {"greatest total", two, {9001}, 9001, "Imp"},
      {"equal totals: the later visited",
       R"("hits": [{"t": 1000, "actor": 100, "target": 9002, "dmg": 70}, {"t": 2000, "actor": 100, "target": 9001, "dmg": 70}])",
       {9002}, 9002, ""},
      {"nothing recorded", "", {}, 0, ""},
  });
  run_table("mostRecent", {
      {"latest last hit", two, {9002}, 9002, "Imp"},
      {"a code without a name shows an empty name",
       R"("mobs": {"9001": 7777}, "hits": [{"t": 1000, "actor": 100, "target": 9001, "dmg": 1}])", {9001}, 9001, ""},
  });
}

// A hit by summon 500 at 10,000 beats the player's own at 9,000. With a local player who has no
// hits the result stays empty; only without a local player does the mode fall back to the most
// recent target.
TEST(DpsTargetSelection, LastHitByMe) {
  run_table("lastHitByMe", {
      {"the summon's later hit counts for the local player",
       R"("local": 100, "summons": {"500": 100},
          "hits": [{"t": 9000, "actor": 100, "target": 9002, "dmg": 5}, {"t": 10000, "actor": 500, "target": 9001, "dmg": 5}])",
       {9001}, 9001, ""},
      {"no own-side hit: nothing, even with targets",
       R"("local": 100, "hits": [{"t": 9000, "actor": 200, "target": 9002, "dmg": 5}])", {}, 0, ""},
      {"no local player: most recent",
       R"("hits": [{"t": 9000, "actor": 200, "target": 9002, "dmg": 5}, {"t": 8000, "actor": 200, "target": 9001, "dmg": 5}])",
       {9002}, 9002, ""},
  });
}

TEST(DpsTargetSelection, GroupModes) {
  // The window reaches back 120,000 ms from the newest hit: 1,000,000 - 120,000 = 880,000 is still
  // in and 879,999 is out. The ids are listed in signed order, so 2^31 comes before 7. The target
  // id stays 0 and the group name is set even when nothing was recorded.
  run_table("allTargets", {
      {"window boundary is inclusive",
       R"("hits": [{"t": 1000000, "actor": 100, "target": 9001, "dmg": 5}, {"t": 880000, "actor": 100, "target": 9002, "dmg": 5},
                   {"t": 879999, "actor": 100, "target": 9003, "dmg": 5}])",
       {9001, 9002}, 0, "All Targets"},
      {"nothing recorded", "", {}, 0, "All Targets"},
      {"ids from 2^31 sort as negative",
       R"("hits": [{"t": 1000, "actor": 100, "target": 7, "dmg": 5}, {"t": 1000, "actor": 100, "target": 2147483648, "dmg": 5}])",
       {-2147483647 - 1, 7}, 0, "All Targets"},
  });
  // Targets 9003 and 9004 both lack a code and differ only in their hp steps, which let the first
  // in and keep the second out. For 9002 the code decides, and the same steps as 9003 do not help
  // it.
  run_table("trainTargets", {
      {"dummy code in; other code out even refilled; no code in only when refilled",
       R"("mobs": {"9001": 2000003, "9002": 2000002},
          "hits": [{"t": 1000, "actor": 100, "target": 9001, "dmg": 5}, {"t": 1000, "actor": 100, "target": 9002, "dmg": 5},
                   {"t": 1000, "actor": 100, "target": 9003, "dmg": 5}, {"t": 1000, "actor": 100, "target": 9004, "dmg": 5}],
          "hp": {"9002": {"steps": [1, 2]}, "9003": {"steps": [1, 2]}, "9004": {"steps": [5, 9]}})",
       {9001, 9003}, 0, "Train"},
  });
}

// A single hit gives 0 because the time runs from the first hit to the last. With several targets
// the longest single fight counts: 9001 lasts 1,000 ms and 9002 lasts 3,000 ms, so the result is
// 3,000 and not the 3,500 from the first hit to the last overall.
TEST(DpsTargetSelection, BattleTime) {
  struct TimeCase {
    const char* mode;
    const char* hits;
    std::int64_t battle_time;
  } cases[] = {
      {"mostDamage", R"([{"t": 5000, "actor": 100, "target": 9001, "dmg": 5}])", 0},
      {"mostDamage", R"([{"t": 5000, "actor": 100, "target": 9001, "dmg": 5}, {"t": 7500, "actor": 100, "target": 9001, "dmg": 5}])", 2500},
      {"allTargets", R"([{"t": 5000, "actor": 100, "target": 9001, "dmg": 5}, {"t": 6000, "actor": 100, "target": 9001, "dmg": 5},
                        {"t": 5500, "actor": 100, "target": 9002, "dmg": 5}, {"t": 8500, "actor": 100, "target": 9002, "dmg": 5}])", 3000},
  };
  for (const auto& c : cases) {
    auto w = scenario(std::string(R"({"local": 100, "hits": )") + c.hits + "}");
    DpsCalculator calc(w.storage, w.skills, w.npcs, nullptr);
    calc.set_target_mode(c.mode);
    EXPECT_EQ(calc.compute_snapshot().battle_time, c.battle_time) << c.mode << " " << c.hits;
  }
}

}  // namespace
}  // namespace quorrix
