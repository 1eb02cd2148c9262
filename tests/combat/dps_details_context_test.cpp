// The details window's first answer: targets with damage per person, and the people.
#include "dps/details_context.hpp"

#include <gtest/gtest.h>

#include "support/details_world.hpp"

namespace quorrix {
namespace {

using testing::DetailsWorld;
using testing::hit;

// Hits from players, summons and unnamed ids are recorded on a target, and build_details_context
// folds them into one damage entry per person, plus a list of those people. write_details_context
// then turns the result into the JSON answer. Both the damage and the people come from the same
// folding, so an id that is merged or dropped must be gone from both lists. Each test builds its
// own world, since the context reflects all that its storage holds.
constexpr std::int64_t T = 1'750'000'000'000;

// A map makes the comparison independent of the order of the entries. A missing target fails the
// test but does not stop it, and the empty map returned then fails the caller's comparison too.
std::map<std::int32_t, std::int32_t> damage_of(const DetailsContext& c, std::int32_t target) {
  for (const auto& t : c.targets) {
    if (t.target_id == target) return {t.actor_damage.begin(), t.actor_damage.end()};
  }
  ADD_FAILURE() << "no target " << target;
  return {};
}

// The published target is passed on even though no record for 77 exists.
TEST(DetailsContext, EmptyStateKeepsThePublishedTarget) {
  DetailsWorld w;
  w.world.storage->write()->published_target = 77;
  const auto c = build_details_context(w.calc);
  EXPECT_TRUE(c.targets.empty());
  EXPECT_TRUE(c.actors.empty());
  EXPECT_EQ(write_details_context(c).value(), R"({"currentTargetId":77,"targets":[],"actors":[]})");
}

// Three ids make one person: 100 + 20 + 3 = 123. The summon lands the last hit, so the battle time
// of 1,000 ms and the last damage time show that summon hits count for the times as well.
TEST(DetailsContext, SummonsAndSharedNamesFoldIntoOneRow) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria", "101": "Aria"}, "summons": {"500": 100},
      "npcs": {"2000001": {"name": "Drakan", "boss": true}}, "mobs": {"9001": 2000001},
      "hp": {"9001": {"max": 90000}}})");
  w.record(hit(100, 9001).skill(14'010'000).damage(100).at(T));
  w.record(hit(101, 9001).skill(14'010'000).damage(20).at(T + 500));
  w.record(hit(500, 9001).skill(14'010'000).damage(3).at(T + 1'000));
  const auto c = build_details_context(w.calc);
  ASSERT_EQ(c.targets.size(), 1u);
  const auto& t = c.targets[0];
  EXPECT_EQ(t.target_name, "Drakan");
  EXPECT_EQ(t.max_hp, 90'000);
  EXPECT_EQ(t.battle_time, 1'000);
  EXPECT_EQ(t.last_damage_time, T + 1'000);
  EXPECT_EQ(t.total_damage, 123);
  ASSERT_EQ(t.actor_damage.size(), 1u);
  EXPECT_EQ(t.actor_damage[0].second, 123);
  ASSERT_EQ(c.actors.size(), 1u);
  EXPECT_EQ(c.actors[0].nickname, "Aria");  // never masked
  EXPECT_EQ(c.actors[0].job, "궁성");
  EXPECT_EQ(c.actors[0].job_id, 14);
  // The test does not fix which id the folded row keeps, so the id is read back and put into the
  // expected text.
  const std::string id = std::to_string(t.actor_damage[0].first);
  EXPECT_EQ(write_details_context(c).value(),
            R"({"currentTargetId":0,"targets":[{"targetId":9001,"targetName":"Drakan","maxHp":90000,"battleTime":1000,)"
            R"("lastDamageTime":1750000001000,"totalDamage":123,"actorDamage":{")" + id + R"(":123}}],"actors":[)" +
                c.actors[0].to_json() + "]}");
}

// With one named 궁성, the 30 of 700 joins Aria: 100 + 30 = 130. With two it could belong to either,
// so 700 keeps its own row. The 9 of 800 is dropped in both cases.
TEST(DetailsContext, UnnamedActorsMergeIntoTheOnlyNamedOneOfTheirClassOrDrop) {
  struct Case {
    const char* what;
    const char* world;
    std::map<std::int32_t, std::int32_t> damage;
  };
  const Case cases[] = {
      {"one named 궁성", R"({"nicknames": {"100": "Aria"}, "marked": [700, 800]})", {{100, 130}}},
      {"two named 궁성", R"({"nicknames": {"100": "Aria", "101": "Brin"}, "marked": [700, 800]})",
       {{100, 100}, {101, 1}, {700, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DetailsWorld w(c.world);
    w.record(hit(100, 9001).skill(14'010'000).damage(100).at(T));
    w.record(hit(700, 9001).skill(14'020'000).damage(30).at(T));
    w.record(hit(800, 9001).skill(2'000'000).damage(9).at(T));  // neither name nor class
    // The second named player hits only when the label starts with "two", so rewording a label can
    // change what its case tests.
    if (std::string(c.what).starts_with("two")) w.record(hit(101, 9001).skill(14'030'000).damage(1).at(T));
    const auto ctx = build_details_context(w.calc);
    EXPECT_EQ(damage_of(ctx, 9001), c.damage);
    for (const auto& a : ctx.actors) EXPECT_NE(a.actor_id, 800);
  }
}

// The last class is where a class table or range check that ends one short would show.
TEST(DetailsContext, TheLastClassHasItsJobAndJobId) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}})");
  w.record(hit(100, 9001).skill(19'010'000).damage(1).at(T));
  const auto ctx = build_details_context(w.calc);
  ASSERT_EQ(ctx.actors.size(), 1u);
  EXPECT_EQ(ctx.actors[0].job, "권성");
  EXPECT_EQ(ctx.actors[0].job_id, 19);
}

TEST(DetailsContext, RowDamageKeepsItsLow32Bits) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}})");
  w.record(hit(100, 9001).skill(14'010'000).damage(1).at(T));
  {
    // The values are written into the record directly, inside a block that gives up the write
    // access before the context is built.
    auto d = w.world.storage->write();
    d->targets.at(9001).actors.at(100).damage = 2'147'483'648;
    d->targets.at(9001).total_damage = 4'294'967'297;
  }
  const auto ctx = build_details_context(w.calc);
  // 2,147,483,648 is one past the largest signed 32-bit value and wraps to the smallest. The
  // total, 4,294,967,296 + 1, keeps just the 1; the two are cut separately and need not agree.
  EXPECT_EQ(damage_of(ctx, 9001), (std::map<std::int32_t, std::int32_t>{{100, -2'147'483'648}}));
  EXPECT_EQ(ctx.targets[0].total_damage, 1);
}

}  // namespace
}  // namespace quorrix
