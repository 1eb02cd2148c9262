// Buff rows of a fight: who they sit on, the window and the answer's JSON form.
#include "dps/fight_buffs.hpp"

#include <gtest/gtest.h>

#include "support/abnormal_messages.hpp"
#include "support/details_world.hpp"

namespace quorrix {
namespace {

using testing::DetailsWorld;
using testing::hit;

constexpr std::uint32_t kBoss = 9001;
constexpr std::int64_t T = 1'750'000'000'000;

// Aria (100) with summon 500 and the boss's own add 600 fight from T to T + 10 s;
// Brin (200) never hits the boss.
struct BuffWorld : DetailsWorld {
  BuffWorld() : DetailsWorld(R"({"nicknames": {"100": "Aria", "200": "Brin"}, "summons": {"500": 100, "600": 9001}})") {
    record(hit(100, kBoss).skill(11'010'000).at(T));
    record(hit(100, kBoss).skill(11'010'000).at(T + 10'000));
  }
  void at(std::int64_t now, const qxtest::ByteVec& message) { world.storage->abnormals()->on_packet(now, message); }
};

qxtest::Abnormal on(std::uint32_t entity, std::uint32_t instance, std::uint32_t caster) {
  qxtest::Abnormal a;
  a.entity = entity;
  a.instance = instance;
  a.caster = caster;
  a.id = 5000 + instance;
  return a;
}

TEST(FightBuffs, RowsOnTheTargetAndOnItsFightersOnly) {
  BuffWorld w;
  using qxtest::applied;
  using qxtest::removed;
  w.at(T - 2'000, applied(on(100, 1, 100)));
  w.at(T + 3'000, removed(100, {{1, 1}}));
  w.at(T + 4'000, applied(on(kBoss, 2, 100)));  // still on at the end of the fight
  w.at(T + 1'000, applied(on(500, 3, 100)));   // on Aria's summon
  w.at(T + 1'000, applied(on(200, 4, 200)));   // Brin did not fight
  w.at(T + 1'000, applied(on(600, 5, 9001)));  // the boss's own add

  const auto fb = build_fight_buffs(w.calc, kBoss);
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(fb->start_time_ms, T);
  EXPECT_EQ(fb->duration_ms, 10'000);
  ASSERT_EQ(fb->buffs.size(), 3u);
  EXPECT_EQ(std::tuple(fb->buffs[0].on, fb->buffs[0].summon, fb->buffs[0].id), std::tuple(100, false, 5001u));
  EXPECT_EQ(fb->buffs[0].segs, "-2000,3000,1,1");
  EXPECT_EQ(fb->buffs[0].up, 3'000);
  EXPECT_EQ(std::tuple(fb->buffs[1].on, fb->buffs[1].summon, fb->buffs[1].id), std::tuple(100, true, 5003u));
  EXPECT_EQ(fb->buffs[1].segs, "1000,10000,1,10");
  EXPECT_EQ(std::tuple(fb->buffs[2].on, fb->buffs[2].summon, fb->buffs[2].id), std::tuple(9001, false, 5002u));
  EXPECT_EQ(fb->buffs[2].segs, "4000,10000,1,10");
  EXPECT_EQ(fb->buffs[2].up, 6'000);
  EXPECT_EQ(fb->to_json().substr(0, 63), R"({"targetId":9001,"startTimeMs":1750000000000,"durationMs":10000)");
}

TEST(FightBuffs, NoRecordGivesNothingAndAOneInstantFightHasNoRows) {
  DetailsWorld w(R"({"nicknames": {"100": "Aria"}})");
  EXPECT_FALSE(build_fight_buffs(w.calc, kBoss).has_value());
  w.record(hit(100, kBoss).at(T));
  w.world.storage->abnormals()->on_packet(T - 5, qxtest::applied(on(kBoss, 1, 100)));
  const auto fb = build_fight_buffs(w.calc, kBoss);
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(fb->duration_ms, 0);
  EXPECT_TRUE(fb->buffs.empty());
  EXPECT_EQ(fb->to_json(), R"({"targetId":9001,"startTimeMs":1750000000000,"durationMs":0,"buffs":[]})");
}

}  // namespace
}  // namespace quorrix
