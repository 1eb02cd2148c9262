// Party members on the meter rows, supporter marks and class matching in dungeons.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/clock.hpp"
#include "combat/party.hpp"
#include "dps/dps_calculator.hpp"
#include "dps/supporter_roster.hpp"
#include "support/meter_scenario.hpp"

namespace quorrix {
namespace {

using testing::scenario;

constexpr std::int64_t kNow = 10'000'000;

// Each call builds a new calculator, so no row can carry over from an earlier snapshot. The guard
// pins the clock at `now` until the function returns, and the age of the party roster is measured
// against that time.
DpsSnapshot meter_at(testing::MeterWorld& w, std::int64_t now) {
  DpsCalculator calc(w.storage, w.skills, w.npcs, nullptr);
  calc.set_target_mode("mostDamage");
  ClockOverrideGuard clock(now);
  return calc.compute_snapshot();
}

// Entity 100 has a nickname and the only recorded hit, while 101 has a nickname but no damage. Any
// row for 101 must therefore come from the party roster and not from the damage. `at` is the
// roster's time, so a test chooses its age by subtracting from kNow.
std::string with_party(const std::string& rows, std::int64_t at, bool stale = false) {
  return R"({"nicknames": {"100": "Aria", "101": "Brin"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 300}],
      "party": {"at": )" + std::to_string(at) + (stale ? R"(, "stale": true)" : "") + R"(, "rows": [)" + rows + "]}}";
}

// The age limit is exclusive: a roster 599,999 ms old still adds rows and one of 600,000 ms does
// not. A member whose name belongs to no entity gets the id 90,000,000 plus its slot, with the
// slot held to 64. Slot 70 thus gives 90,000,064, the same id that slot 64 gives, and the member
// listed first keeps it.
TEST(DpsPartyRows, AddedRows) {
  struct Case {
    const char* what;
    std::string world;
    std::map<std::uint32_t, std::string> rows;  // row id → nickname
  } cases[] = {
      {"fresh roster: the member gets its entity's row",
       with_party(R"({"name": "Brin", "class": 0, "power": 4321, "slot": 1})", kNow - 599'999),
       {{100, "Aria"}, {101, "Brin"}}},
      {"600,000 ms old: nothing added", with_party(R"({"name": "Brin", "class": 0, "slot": 1})", kNow - 600'000),
       {{100, "Aria"}}},
      {"stale after a reset: nothing added", with_party(R"({"name": "Brin", "class": 0, "slot": 1})", kNow, true),
       {{100, "Aria"}}},
      {"a leading space still matches the shown row", with_party(R"({"name": " Aria", "class": 2})", kNow),
       {{100, "Aria"}}},
      {"no entity: placeholder by slot", with_party(R"({"name": "Cyd", "slot": 2})", kNow),
       {{100, "Aria"}, {90'000'002, "Cyd"}}},
      {"slot capped at 64; a second member on that id is dropped",
       with_party(R"({"name": "Cyd", "slot": 70}, {"name": "Dax", "slot": 64})", kNow),
       {{100, "Aria"}, {90'000'064, "Cyd"}}},
  };
  for (const auto& c : cases) {
    auto w = scenario(c.world);
    std::map<std::uint32_t, std::string> rows;
    // The whole id-to-nickname map is compared, so an unexpected extra row fails the case just as
    // a missing one does.
    for (const auto& [id, row] : meter_at(w, kNow).rows) rows[id] = row.nickname;
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

TEST(DpsPartyRows, EntityWithARowUnderAnotherNameGetsAPlaceholder) {
  // The meter keeps its rows while the selected target has no damage; entity 100
  // is renamed meanwhile, so its row still shows the old name.
  auto w = scenario(with_party(R"({"name": "Ari", "slot": 2})", kNow - 1'000'000));
  // One calculator has to serve both snapshots, because the kept row of entity 100 lives in it;
  // meter_at would start without it.
  DpsCalculator calc(w.storage, w.skills, w.npcs, nullptr);
  calc.set_target_mode("mostDamage");
  ClockOverrideGuard clock(kNow);
  // The first roster is 1,000,000 ms old and adds nothing, which leaves the damage row of entity
  // 100 alone.
  ASSERT_EQ(calc.compute_snapshot().rows.size(), 1u);
  testing::apply_scenario(w, with_party(R"({"name": "Ari", "slot": 2})", kNow));
  // The rename has to come after apply_scenario, whose JSON names entity 100 "Aria".
  w.storage->write()->nicknames[100] = "Ari";
  // Target 9001 has neither an NPC code nor recorded hp, so trainTargets does not select it and
  // the old rows stay.
  calc.set_target_mode("trainTargets");
  const DpsSnapshot s = calc.compute_snapshot();
  EXPECT_EQ(s.rows.at(100).nickname, "Aria");
  // The name "Ari" leads to entity 100, but that id already has a row shown as "Aria". The member
  // goes to 90,000,000 + 2 instead of overwriting it.
  EXPECT_EQ(s.rows.at(90'000'002).nickname, "Ari");
}

TEST(DpsPartyRows, AddedRowValues) {
  auto w = scenario(with_party(R"({"name": "Brin", "class": 0, "power": 4321, "slot": 1},
                                  {"name": "Cyd", "class": 255, "power": 77, "slot": 2})",
                               kNow));
  const DpsSnapshot s = meter_at(w, kNow);
  // Brin's job comes from the roster's class number, as she has no hits to take it from. Class 0
  // gives a job name, and 255, Cyd's class, gives "Unknown" but still keeps the combat power.
  const DpsRow& brin = s.rows.at(101);
  EXPECT_EQ(brin.job, "검성");
  EXPECT_EQ(brin.combat_power, 4321);
  EXPECT_EQ(brin.amount, 0.0);
  EXPECT_EQ(brin.dps, 0.0);
  EXPECT_EQ(brin.damage_contribution, 0.0);
  EXPECT_EQ(s.rows.at(90'000'002).job, "Unknown");
  EXPECT_EQ(s.rows.at(90'000'002).combat_power, 77);
}

TEST(DpsPartyRows, SupporterMarks) {
  // Kind 1 roster keyed by the 64-bit id 0x0005000000001234 of the member "Aria".
  std::string key(8, '\0');
  const std::uint64_t dbid = 0x0005000000001234ull;
  // The key holds the id with its lowest byte first: 34 12 00 00 00 00 05 00. Another byte order
  // would give another hash, and the mark would not be found.
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(dbid >> (8 * i));
  SupporterRoster roster{"qx", {supporters::roster_key_hash("qx", std::span(reinterpret_cast<const std::uint8_t*>(key.data()), 8))}, 1};
  // At an age of 600,000 ms the roster no longer adds rows, yet it must still link Aria's existing
  // row to her id for the mark.
  for (std::int64_t age : {0, 600'000}) {
    // The dbid is the decimal form of 0x0005000000001234, since JSON has no hexadecimal numbers;
    // it must change together with the constant above.
    auto w = scenario(with_party(R"({"name": "Aria", "class": 2, "dbid": 1407374883557940}, {"name": "Brin", "class": 0, "slot": 1})",
                                 kNow - age));
    install_supporter_roster(*w.storage, roster);
    const DpsSnapshot s = meter_at(w, kNow);
    EXPECT_TRUE(s.rows.at(100).is_supporter) << age;
    // Brin has a row only while the roster is fresh, so the check is skipped in the round where
    // the roster is too old to add her.
    if (s.rows.contains(101)) {
      EXPECT_FALSE(s.rows.at(101).is_supporter);
    }
  }
}

struct MatchCase {
  const char* what;
  std::int32_t dungeon;
  std::string party;
  // The values of a summary are the job, the number of skills, the row id and the damage, in that
  // order.
  std::vector<RowSummary> rows;
  // An empty optional means that matching was refused altogether, whereas a map can simply lack a
  // class it could not settle.
  std::optional<std::map<std::string, std::uint32_t>> expected;
};

TEST(DpsPartyRows, MatchPartyByClass) {
  const std::string two = R"({"name": "A", "class": 2}, {"name": "B", "class": 0, "slot": 1})";
  const std::string four = R"({"name": "A", "class": 2}, {"name": "B", "class": 0, "slot": 1},
                              {"name": "C", "class": 3, "slot": 2}, {"name": "D", "class": 3, "slot": 3})";
  using Map = std::map<std::string, std::uint32_t>;
  // In the case of equal skills, rows 1 and 2 tie at 9, so the damage of 200 decides for row 2;
  // row 3 loses despite its 900 because it has only 3 skills. In the last case C and D share a
  // class, so its row stays unmatched, while the single member B still gets row 2.
  std::vector<MatchCase> cases = {
      {"open world", 0, two, {{"궁성", 5, 1, 10}}, std::nullopt},
      {"party of one", 5, R"({"name": "A", "class": 2})", {{"궁성", 5, 1, 10}}, std::nullopt},
      {"unrecognised class", 5, R"({"name": "A", "class": 2}, {"name": "B", "class": 255, "slot": 1})",
       {{"궁성", 5, 1, 10}}, std::nullopt},
      {"more busy rows than members", 5, four,
       {{"궁성", 5, 1, 1}, {"검성", 5, 2, 1}, {"살성", 5, 3, 1}, {"살성", 5, 4, 1}, {"궁성", 5, 5, 1}}, std::nullopt},
      {"most skills wins", 5, two, {{"궁성", 9, 1, 999}, {"궁성", 12, 2, 1}}, Map{{"궁성", 2}}},
      {"equal skills: more damage wins", 5, two, {{"궁성", 9, 1, 100}, {"궁성", 9, 2, 200}, {"궁성", 3, 3, 900}},
       Map{{"궁성", 2}}},
      {"a class of two members is left out", 5, four, {{"살성", 9, 1, 100}, {"검성", 3, 2, 1}, {"", 3, 3, 1}},
       Map{{"검성", 2}}},
  };
  for (const auto& c : cases) {
    auto w = scenario(R"({"party": {"at": 0, "rows": [)" + c.party + "]}}");
    MeterReads reads(w.storage, w.npcs);
    EXPECT_EQ(match_party_by_class(reads, c.dungeon, c.rows), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorrix
