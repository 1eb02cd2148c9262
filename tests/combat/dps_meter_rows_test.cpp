// Rows of the meter snapshot: merges, drops, DPS, share and the target facts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/clock.hpp"
#include "dps/dps_calculator.hpp"
#include "support/meter_scenario.hpp"

namespace quorrix {
namespace {

using testing::scenario;

// Skill codes: 14010000.. are 궁성 (class 2) skills, 13010000.. 살성 (class 3),
// 150001.. player skills of no class, 2000 no player skill at all.
constexpr const char* kArcher = "궁성";
constexpr const char* kAssassin = "살성";

// Each call uses a new world and a new calculator, so no cached rows or remembered classes reach
// the next case. The default mode picks a target by damage alone, which lets most cases leave out
// NPC data.
DpsSnapshot meter(const std::string& json, const char* mode = "mostDamage") {
  auto w = scenario(json);
  DpsCalculator calc(w.storage, w.skills, w.npcs, nullptr);
  calc.set_target_mode(mode);
  return calc.compute_snapshot();
}

// Reduces the rows to id and damage, so a merge case fails only over who got how much, not over
// names, jobs or DPS.
std::map<std::uint32_t, double> amounts(const DpsSnapshot& s) {
  std::map<std::uint32_t, double> out;
  for (const auto& [id, row] : s.rows) out[id] = row.amount;
  return out;
}

// Damage moves to another row only when the receiver is unambiguous: an owner, a shared nickname,
// the one named row of a class, the one player with the same power scalar, or the one party member
// of that class. With two candidates nothing is merged. The 5 damage of 300 then stays in its own
// row if it has a class, and loses its row if it has none.
TEST(DpsMeterRows, MergeRules) {
  struct Case {
    const char* what;
    std::string world;
    // The key matters as much as the amount. Two ids named Aria share row 100 even though 101
    // dealt 90 of the 100 damage, but the row becomes 101 once that is the local player.
    std::map<std::uint32_t, double> rows;
    // This counts all hits on the target, including those of dropped rows: 300 shown for Aria plus
    // 100 from the anonymous entity gives 400.
    std::int64_t total;
  } cases[] = {
      {"a summon's damage goes to its owner",
       R"({"nicknames": {"100": "Aria"}, "summons": {"500": 100},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 100},
                    {"t": 1000, "actor": 500, "target": 9001, "dmg": 50}]})",
       {{100, 150}}, 150},
      {"an anonymous classless entity is dropped but counted",
       R"({"nicknames": {"100": "Aria"},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 300},
                    {"t": 1000, "actor": 300, "target": 9001, "dmg": 100}]})",
       {{100, 300}}, 400},
      {"two ids with one nickname share one row",
       R"({"nicknames": {"100": "Aria", "101": "Aria"},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 101, "target": 9001, "skill": 14010000, "dmg": 90}]})",
       {{100, 100}}, 100},
      {"the local player's id is the row of its name",
       R"({"local": 101, "nicknames": {"100": "Aria", "101": "Aria"},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 90},
                    {"t": 1000, "actor": 101, "target": 9001, "skill": 14010000, "dmg": 10}]})",
       {{101, 100}}, 100},
      {"unnamed non-player of a class joins the one named row of that class",
       R"({"nicknames": {"100": "Kai", "101": "Aria"}, "marked": [300],
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 13010000, "dmg": 10},
                    {"t": 1000, "actor": 101, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 300, "target": 9001, "skill": 13020000, "dmg": 5}]})",
       {{100, 15}, {101, 10}}, 25},
      {"two named rows of the class: no same-class merge",
       R"({"nicknames": {"100": "Kai", "101": "Lun"}, "marked": [300],
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 13010000, "dmg": 10},
                    {"t": 1000, "actor": 101, "target": 9001, "skill": 13010000, "dmg": 10},
                    {"t": 1000, "actor": 300, "target": 9001, "skill": 13020000, "dmg": 5}]})",
       {{100, 10}, {101, 10}, {300, 5}}, 25},
      {"a classless entity sharing a power scalar with one player joins it",
       R"({"nicknames": {"100": "Aria", "101": "Brin"}, "scalars": {"300": [5000], "100": [5000, 6000], "101": [7000]},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 101, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 300, "target": 9001, "dmg": 5}]})",
       {{100, 15}, {101, 10}}, 25},
      {"sharing with two players: no merge, and the classless row is dropped",
       R"({"nicknames": {"100": "Aria", "101": "Brin"}, "scalars": {"300": [5000], "100": [5000], "101": [5000]},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 101, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 300, "target": 9001, "dmg": 5}]})",
       {{100, 10}, {101, 10}}, 25},
      {"an owner in a dungeon party of one member per class takes that class's damage",
       R"({"dungeon": 5, "nicknames": {"100": "Aria"},
           "party": {"at": 0, "rows": [{"name": "Aria", "class": 2, "slot": 0}, {"name": "Brin", "class": 0, "slot": 1}]},
           "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 10},
                    {"t": 1000, "actor": 100, "target": 9001, "skill": 14020000, "dmg": 10},
                    {"t": 1000, "actor": 300, "target": 9001, "skill": 14030000, "dmg": 5}]})",
       {{100, 25}}, 25},
  };
  for (const auto& c : cases) {
    const DpsSnapshot s = meter(c.world);
    std::map<std::uint32_t, double> rows = amounts(s);
    // Party rows without damage are not what these cases look at.
    std::erase_if(rows, [](const auto& r) { return r.second == 0; });
    // Whole maps are compared, so a row that should have been merged away fails the case just as a
    // wrong amount does.
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_EQ(s.target_total_damage, c.total) << c.what;
  }
}

// The power scalar 5000 shared by both ids makes Aria the candidate owner, and the skill count
// decides. 4 × 3 = 12, so 12 skills are just enough and 11 are one short.
TEST(DpsMeterRows, PlayerUnnamedNeedsAnOwnerWithThreeTimesItsSkills) {
  // 300 is a player of class 궁성 with 4 skills; Aria must have used at least 12.
  for (int owner_skills : {12, 11}) {
    std::string hits;
    for (int i = 1; i <= owner_skills; ++i) {
      // Each step of i gives a different 궁성 skill, from 14010000 upward. One hit of 1 damage per
      // skill makes the amount equal to the number of skills used.
      hits += R"({"t": 1000, "actor": 100, "target": 9001, "dmg": 1, "skill": )" + std::to_string(14000000 + i * 10000) + "},";
    }
    for (int i = 1; i <= 4; ++i) {
      hits += R"({"t": 1000, "actor": 300, "target": 9001, "dmg": 1, "skill": )" + std::to_string(14000000 + i * 10000) + "},";
    }
    // Both loops end each hit with a comma, and the last one would make the JSON array invalid.
    hits.pop_back();
    const DpsSnapshot s = meter(R"({"nicknames": {"100": "Aria"}, "scalars": {"300": [5000], "100": [5000]}, "hits": [)" +
                                hits + "]}");
    EXPECT_EQ(s.rows.contains(300), owner_skills < 12) << owner_skills;
    // With 12 skills the row holds 12 + 4 = 16. With 11 it stays at 11, and 300 keeps its own row.
    EXPECT_EQ(s.rows.at(100).amount, owner_skills + (owner_skills >= 12 ? 4 : 0)) << owner_skills;
  }
}

// The class comes from the skills used, so a hit that names no skill leaves it open. The named
// local player keeps a row even then, unlike the anonymous classless entity in the merge cases.
TEST(DpsMeterRows, JobsOfRows) {
  const DpsSnapshot local_unknown = meter(R"({"local": 100, "nicknames": {"100": "Aria"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "dmg": 7}]})");
  EXPECT_EQ(local_unknown.rows.at(100).job, "Unknown");
  const DpsSnapshot archer = meter(R"({"nicknames": {"100": "Aria"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 7}]})");
  EXPECT_EQ(archer.rows.at(100).job, kArcher);
  EXPECT_EQ(archer.rows.at(100).nickname, "Aria");
  const DpsSnapshot fighter = meter(R"({"nicknames": {"100": "Aria"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 19010000, "dmg": 7}]})");
  EXPECT_EQ(fighter.rows.at(100).job, "권성");  // the last class
  (void)kAssassin;
}

// DPS divides by the battle time but by no less than 1,000 ms. Without that floor a fight of a
// single instant would divide by zero, and very short ones would show huge values. 1,001 ms is the
// first length that is used as it is.
TEST(DpsMeterRows, DpsDivisorIsAtLeastOneSecond) {
  struct Case {
    std::int64_t battle_time;
    double divisor;
  } cases[] = {{0, 1000.0}, {1000, 1000.0}, {1001, 1001.0}};
  for (const auto& c : cases) {
    // The battle time is the gap between the first and the last hit, so moving the second hit sets
    // it. The damage stays at 2000 + 3001 = 5001 throughout.
    const std::string hits = R"({"nicknames": {"100": "Aria"}, "hits": [
        {"t": 10000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 2000},
        {"t": )" + std::to_string(10000 + c.battle_time) +
                             R"(, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 3001}]})";
    const DpsSnapshot s = meter(hits);
    ASSERT_EQ(s.battle_time, c.battle_time);
    const DpsRow& row = s.rows.at(100);
    EXPECT_EQ(row.amount, 5001.0);
    // The doubles are compared exactly, so the division has to come before the multiplication, as
    // in the calculator; another order can differ in the last digit. For 1,001 ms the result is
    // about 4,996.
    EXPECT_EQ(row.dps, 5001.0 / c.divisor * 1000.0) << c.battle_time;
    EXPECT_EQ(row.damage_contribution, 100.0);
  }
}

// A hit of 0 still makes a row, but dividing its damage by the total would be 0 / 0, which is not
// a number. The share has to be a plain 0.
TEST(DpsMeterRows, ZeroTotalGivesZeroShare) {
  const DpsSnapshot s = meter(R"({"nicknames": {"100": "Aria"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 0}]})");
  EXPECT_EQ(s.rows.at(100).damage_contribution, 0.0);
}

// A kill with known maximum HP overrides what was recorded: the total becomes 500,000 instead of
// the 480,000 dealt, and current HP becomes 0 although 20,000 is stored. Without a maximum the
// recorded total stays and current HP is unknown, given as -1.
TEST(DpsMeterRows, TargetFacts) {
  const char* npcs = R"("npcs": {"2000001": {"name": "Boss", "boss": true}, "2000003": {"name": "Dummy", "boss": true, "dummy": true}})";
  struct Case {
    const char* what;
    // Holds only the mobs and hp members; the loop puts the shared NPCs, the nickname and the
    // single hit of 480,000 around it.
    std::string body;
    std::int64_t max_hp, total, current;
    bool boss;
  } cases[] = {
      {"killed with known maximum HP", R"("mobs": {"9001": 2000001}, "hp": {"9001": {"max": 500000, "current": 20000, "killed": true}})",
       500000, 500000, 0, true},
      {"killed without maximum HP", R"("mobs": {"9001": 2000001}, "hp": {"9001": {"killed": true}})",
       0, 480000, -1, true},
      {"alive", R"("mobs": {"9001": 2000001}, "hp": {"9001": {"max": 900000, "current": 420000}})", 900000, 480000, 420000, true},
      {"boss and dummy is no boss", R"("mobs": {"9001": 2000003})", 0, 480000, -1, false},
  };
  for (const auto& c : cases) {
    const DpsSnapshot s = meter(std::string("{") + npcs + ", " + c.body + R"(, "nicknames": {"100": "Aria"},
        "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 480000}]})");
    EXPECT_EQ(s.target_max_hp, c.max_hp) << c.what;
    EXPECT_EQ(s.target_total_damage, c.total) << c.what;
    EXPECT_EQ(s.target_current_hp, c.current) << c.what;
    // The dummy flag wins over the boss flag when an NPC has both.
    EXPECT_EQ(s.target_is_boss, c.boss) << c.what;
    // The expected code is derived from the boss column, which works because the one case that is
    // no boss uses 2000003. A new case with another NPC needs its own column.
    EXPECT_EQ(s.target_mob_code, c.boss ? 2000001 : 2000003) << c.what;
  }
}

TEST(DpsMeterRows, ThreePlayerSnapshotJson) {
  // Hand-computed: 1.5 s fight, total 6000 → Aria 3000 (2000/s, 50 %),
  // Brin 2000 (1333.33/s), Kai 1000 (666.67/s).
  auto w = scenario(R"({"local": 100, "nicknames": {"100": "Aria", "101": "Brin", "102": "Kai"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 3000},
               {"t": 2000, "actor": 101, "target": 9001, "skill": 11010000, "dmg": 2000},
               {"t": 2500, "actor": 102, "target": 9001, "skill": 13010000, "dmg": 1000}]})");
  DpsCalculator calc(w.storage, w.skills, w.npcs, nullptr);
  calc.set_target_mode("mostDamage");
  // The whole text is compared, so the order of the keys and the way numbers are printed are part
  // of the check: damage figures keep a decimal part as in 2000.0, while ids and times do not. The
  // long fractions are the exact doubles; 1000 / 6000 × 100 prints as 16.666666666666664, and
  // reordering that arithmetic may change its last digits.
  EXPECT_EQ(dps_snapshot_json(calc.compute_snapshot()),
            R"({"map":{"100":{"job":"궁성","dps":2000.0,"amount":3000.0,"damageContribution":50.0,"nickname":"Aria",)"
            R"("combatPower":0,"isSupporter":false},"101":{"job":"검성","dps":1333.3333333333333,"amount":2000.0,)"
            R"("damageContribution":33.33333333333333,"nickname":"Brin","combatPower":0,"isSupporter":false},)"
            R"("102":{"job":"살성","dps":666.6666666666666,"amount":1000.0,"damageContribution":16.666666666666664,)"
            R"("nickname":"Kai","combatPower":0,"isSupporter":false}},"targetName":"","targetMode":"mostDamage",)"
            R"("targetId":9001,"detailTargetIds":[9001],"battleTime":1500,"localPlayerId":100,"targetMaxHp":0,)"
            R"("targetTotalDamage":6000,"targetCurrentHp":-1,"targetIsBoss":false,"targetMobCode":0,"dungeonId":0})");
}

}  // namespace
}  // namespace quorrix
