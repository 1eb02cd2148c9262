// Per-target skill rows: name codes, DoT and HoT rows, attribution of summons and
// unnamed entities, the actor filter, summary mode and the fight window.
#include "dps/target_details.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "combat/data_storage.hpp"
#include "support/details_world.hpp"

namespace quorrix {
namespace {

using testing::DetailsWorld;
using testing::hit;

constexpr std::uint32_t kBoss = 9001;
// Hits are placed at offsets from T, and rows report their times relative to the first hit, so the
// offsets reappear in the expected values.
constexpr std::int64_t T = 1'700'000'000'000;

// An actor can have a direct and a DoT row under the same code, so is_dot is part of the lookup.
// The result points into `rows`, which must outlive it, and is null when nothing matches.
const DetailSkillEntry* row_of(const std::vector<DetailSkillEntry>& rows, std::int32_t actor, std::int32_t code,
                               bool dot = false) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const DetailSkillEntry& r) {
    return r.actor_id == actor && r.code == code && r.is_dot == dot;
  });
  return it == rows.end() ? nullptr : &*it;
}

// The empty optional means no actor filter, and `false` asks for the full answer instead of the
// summary.
TargetDetailsResponse full(DetailsWorld& w, std::uint32_t target = kBoss) {
  return build_target_details(w.calc, target, std::nullopt, false);
}

TEST(TargetDetails, UnknownTargetGivesTheEmptyAnswer) {
  DetailsWorld w;
  TargetDetailsResponse expected;
  expected.target_id = 4242;
  EXPECT_EQ(full(w, 4242), expected);
}

// Code 11,010,020 has no name and goes to its base 11,010,000, and 11,010,030 joins it because
// both are called "Slash". 11,020,005 has a name that differs from its base and keeps its own row.
// With the two DoT rows that makes four.
TEST(TargetDetails, NameCodesMergeUnderTheirNamedBaseAndDotRowsStandApart) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}})");
  w.names({{11'010'000, "Slash"}, {11'010'030, "Slash"}, {11'020'000, "Base"}, {11'020'005, "Own"}});
  // Each special is listed twice to separate the two ways of counting: crit ends at 1 and
  // shield_block at 2.
  w.record(hit(100, kBoss).skill(11'010'020).damage(100).extra(10).at(T).specs({1, 1, 2, 2}));
  w.record(hit(100, kBoss).skill(11'010'030).damage(300).multi(2, 50).at(T + 1'000).skill_spec(1));
  w.record(hit(100, kBoss).skill(11'020'005).damage(7).at(T + 2'000));
  w.record(hit(100, kBoss).skill(11'010'000).damage(40).dot().at(T + 3'000));
  w.record(hit(100, kBoss).skill(11'030'000).damage(5).dot().at(T + 4'000));

  const auto d = full(w);
  ASSERT_EQ(d.skills.size(), 4u);
  const DetailSkillEntry* slash = row_of(d.skills, 100, 11'010'000);
  ASSERT_NE(slash, nullptr);
  EXPECT_EQ(slash->name, "Slash");
  EXPECT_EQ(slash->job, "검성");
  EXPECT_EQ(slash->time, 2);
  EXPECT_EQ(slash->dmg, 100 + 300 + 50);  // base plus multi-hit damage
  EXPECT_EQ(slash->regen, 10);
  EXPECT_EQ(slash->min_dmg, 100);
  // The bounds use base damage only: the second hit counts as 300 here, although it adds 350 to
  // the total.
  EXPECT_EQ(slash->max_dmg, 300);
  EXPECT_EQ(slash->crit, 1);  // counted once per hit
  EXPECT_EQ(slash->shield_block, 2);  // counted per occurrence
  EXPECT_EQ(slash->multi_hit_count, 1);
  EXPECT_EQ(slash->multi_hit_hits, 2);
  EXPECT_EQ(slash->multi_hit_damage, 50);
  // skill_spec(1) on the second hit sets index 1 for the whole merged row.
  EXPECT_EQ(slash->specs, (std::vector<bool>{false, true, false, false, false}));
  // The DoT hit at T + 3,000 is missing from this list because it belongs to the separate DoT row.
  EXPECT_EQ(slash->hit_timestamps, (std::vector<std::int64_t>{0, 1'000}));

  ASSERT_NE(row_of(d.skills, 100, 11'020'005), nullptr);
  EXPECT_EQ(row_of(d.skills, 100, 11'020'005)->name, "Own");
  const DetailSkillEntry* dot = row_of(d.skills, 100, 11'010'000, true);
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->name, "Slash - DOT");
  ASSERT_NE(row_of(d.skills, 100, 11'030'000, true), nullptr);
  EXPECT_EQ(row_of(d.skills, 100, 11'030'000, true)->name, "");  // no name, no suffix
}

TEST(TargetDetails, MissOnlyRowReportsZeroDamageBounds) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}})");
  w.record(hit(100, kBoss).skill(11'010'000).damage(100).at(T));
  w.miss(100, kBoss, 11'050'000);
  // The last argument records a resist instead of a miss. Both land in the same row, but neither
  // counts as a hit, so `time` stays 0.
  w.miss(100, kBoss, 11'050'000, true);
  const auto d = full(w);
  const DetailSkillEntry* row = row_of(d.skills, 100, 11'050'000);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->time, 0);
  // There is no smallest value among zero hits, so the row has to report 0 explicitly.
  EXPECT_EQ(row->min_dmg, 0);
  EXPECT_EQ(row->max_dmg, 0);
  EXPECT_EQ(row->miss, 1);
  EXPECT_EQ(row->resist, 1);
}

// Entities 100 and 101 share a nickname, and 500 is a summon of 100, so their damage forms one
// row: 100 + 50 + 7 = 157 in three hits.
TEST(TargetDetails, SummonsAndSharedNicknamesCountForOnePersonAndTheFilterKeepsThem) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria", "101": "Aria", "200": "Brin"}, "summons": {"500": 100}})");
  w.record(hit(100, kBoss).skill(11'010'000).damage(100).at(T));
  w.record(hit(101, kBoss).skill(11'010'000).damage(50).at(T + 10));
  w.record(hit(500, kBoss).skill(11'010'000).damage(7).at(T + 20));
  w.record(hit(200, kBoss).skill(14'010'000).damage(9).at(T + 30));

  const auto d = full(w);
  ASSERT_EQ(d.skills.size(), 2u);
  const auto aria = std::find_if(d.skills.begin(), d.skills.end(), [](auto& r) { return r.code == 11'010'000; });
  EXPECT_EQ(aria->dmg, 157);
  EXPECT_EQ(aria->time, 3);

  // The actor id is read from the merged row because the test does not fix which of Aria's ids
  // stands for her. Filtering on that id must still keep the hits of the others.
  const auto filtered = build_target_details(w.calc, kBoss, std::vector<std::uint32_t>{static_cast<std::uint32_t>(aria->actor_id)}, false);
  ASSERT_EQ(filtered.skills.size(), 1u);
  EXPECT_EQ(filtered.skills[0].dmg, 157);
  // An empty list selects nobody, whereas an empty optional selects everyone.
  EXPECT_TRUE(build_target_details(w.calc, kBoss, std::vector<std::uint32_t>{}, false).skills.empty());
}

// Entity 101 has a nickname only in the second case. There two named actors share the class of the
// unnamed entity's skill, the choice is ambiguous, and 700 keeps its own row.
TEST(TargetDetails, UnnamedEntityJoinsTheOneNamedActorOfItsSkillsClass) {
  struct Case {
    const char* label;
    const char* world;
    bool merged;
  };
  const Case cases[] = {
      {"one named 궁성", R"({"nicknames": {"100": "Aria"}, "marked": [700]})", true},
      {"two named 궁성", R"({"nicknames": {"100": "Aria", "101": "Brin"}, "marked": [700]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DetailsWorld w(c.world);
    w.record(hit(100, kBoss).skill(14'010'000).damage(100).at(T));
    w.record(hit(101, kBoss).skill(14'030'000).damage(10).at(T));
    w.record(hit(700, kBoss).skill(14'020'000).damage(30).at(T + 5));
    const auto d = full(w);
    // Only entity 700 uses code 14,020,000, so the actor that carries this code shows where its
    // damage went.
    EXPECT_EQ(row_of(d.skills, 100, 14'020'000) != nullptr, c.merged);
    EXPECT_EQ(row_of(d.skills, 700, 14'020'000) != nullptr, !c.merged);
  }
}

// The roster is consulted only in a dungeon: with dungeon 0 the same party and hits leave 700 on
// its own row.
TEST(TargetDetails, InADungeonPartyAnUnnamedPlayerJoinsTheRosterMemberOfItsClass) {
  constexpr const char* kParty = R"("party": {"at": 0, "rows": [{"name": "Aria", "class": 2}, {"name": "Brin", "class": 0}]})";
  struct Case {
    int dungeon;
    bool merged;
  };
  for (const Case c : {Case{7, true}, Case{0, false}}) {
    SCOPED_TRACE(c.dungeon);
    const std::string world = R"({"nicknames": {"100": "Aria"}, "dungeon": )" + std::to_string(c.dungeon) + ", " + kParty + "}";
    DetailsWorld w(world.c_str());
    w.record(hit(100, kBoss).skill(14'010'000).damage(100).at(T));
    // A second skill gives entity 100 two against the one of 700, so 100 is the clear match for
    // the roster's class 2 by the rule that most skills win.
    w.record(hit(100, kBoss).skill(14'030'000).damage(100).at(T + 1));
    w.record(hit(700, kBoss).skill(14'020'000).damage(30).at(T + 5));  // a player: it uses player skills
    const auto d = full(w);
    EXPECT_EQ(row_of(d.skills, 100, 14'020'000) != nullptr, c.merged);
    EXPECT_EQ(row_of(d.skills, 700, 14'020'000) != nullptr, !c.merged);
  }
}

// The two hits set the window from T to T + 8,000 with both ends included. Ticks at T - 1 and T +
// 8,001 fall outside, which leaves three of 1,000 each, or 3,000.
TEST(TargetDetails, HealTicksCountInsideTheClosedFightWindowOnly) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}, "hp": {"9001": {"max": 50000}}})");
  w.names({{17'010'000, "Mend"}});
  w.record(hit(100, kBoss).skill(11'010'000).damage(100).at(T));
  w.record(hit(100, kBoss).skill(11'010'000).damage(100).at(T + 8'000));
  for (std::int64_t t : {T - 1, T, T + 4'000, T + 8'000, T + 8'001}) w.heal(100, 17'010'000, true, t, 1'000);
  w.heal(100, 17'020'000, false, T - 50, 5);  // no tick in the window: the row is still there

  const auto d = full(w);
  EXPECT_EQ(d.max_hp, 50'000);
  EXPECT_EQ(d.battle_time, 8'000);
  const DetailSkillEntry* hot = row_of(d.heal_skills, 100, 17'010'000, true);
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->name, "Mend - HoT");
  EXPECT_EQ(hot->job, "치유성");
  EXPECT_EQ(hot->time, 3);
  EXPECT_EQ(hot->dmg, 3'000);
  EXPECT_EQ(hot->hit_timestamps, (std::vector<std::int64_t>{0, 4'000, 8'000}));
  EXPECT_TRUE(hot->specs.empty());
  const DetailSkillEntry* idle = row_of(d.heal_skills, 100, 17'020'000);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->time, 0);

  // The summary leaves out hp, heals and ping history, but its damage rows must equal those of the
  // full answer.
  const auto summary = build_target_details(w.calc, kBoss, std::nullopt, true);
  EXPECT_EQ(summary.max_hp, 0);
  EXPECT_TRUE(summary.heal_skills.empty());
  EXPECT_TRUE(summary.ping_history.empty());
  EXPECT_EQ(summary.skills, d.skills);
}

TEST(TargetDetails, TotalsKeepTheirLow32BitsAndAReversedWindowHasNoBattleTime) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}})");
  w.record(hit(100, kBoss).skill(11'010'000).damage(100).at(T));
  // Totals are reduced modulo 2^32 and read as signed: 5,000,000,000 - 4,294,967,296 =
  // 705,032,704, and 2,147,483,648 turns into the smallest negative value.
  struct Case {
    std::int64_t total;
    std::int32_t stored;
  };
  for (const Case c : {Case{4'294'967'296, 0}, Case{5'000'000'000, 705'032'704}, Case{2'147'483'648, -2'147'483'648}}) {
    {
      // The inner block ends this write access before full() reads the same storage.
      auto d = w.world.storage->write();
      d->targets.at(kBoss).total_damage = c.total;
      // With the only hit at T, the window now ends 10 ms before it starts, and the battle time
      // must be 0 instead of -10.
      d->targets.at(kBoss).last_hit_ms = T - 10;  // clock replay
    }
    const auto d = full(w);
    EXPECT_EQ(d.total_target_damage, c.stored) << c.total;
    EXPECT_EQ(d.battle_time, 0);
  }
}

TEST(UnnamedSkillClass, WiderThanTheRecordedClassOnlyForTheSpiritFamilies) {
  struct Case {
    std::uint32_t code;
    ClassId cls;
  };
  // The leading digits alone do not decide: 11,010,000 has a class but 11,000,000 has none, and
  // 16,001,100 has one while 16,001,400 does not.
  const Case cases[] = {{100'510, 6}, {109'362, 6}, {11'010'000, 0}, {14'020'000, 2}, {16'500'000, 6},
                        {16'001'100, 6}, {16'001'400, kNoClass}, {11'000'000, kNoClass}, {20'010'000, kNoClass}};
  for (const auto& c : cases) EXPECT_EQ(class_of_unnamed_skill(c.code), c.cls) << c.code;
}

}  // namespace
}  // namespace quorrix
