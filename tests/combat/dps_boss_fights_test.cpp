// Finished boss fights: which fights are taken and marked, and what their records hold.
#include "dps/boss_fights.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "dps/details_context.hpp"
#include "support/details_world.hpp"

namespace quorrix {
namespace {

using testing::DetailsWorld;
using testing::hit;

// Hits are recorded into a fresh DetailsWorld, the clock is pinned, and snapshot_boss_fights is
// asked for records through that world's calculator. Whether a record comes out depends on the
// fight's length, the time since its last hit, the force argument and the mark held for the
// target. The marks stay in the calculator, so one call changes what the next call on the same
// world returns, and the order of hits and snapshots inside a test matters. The last two tests
// call the masking and job list helpers directly, with no world.
constexpr std::uint32_t kBoss = 9001;
// Hits and clock readings are offsets in milliseconds from this one start, so ages and record ids
// can be worked out by hand.
constexpr std::int64_t T = 1'750'000'000'000;
// A target is judged through two steps: 9001 maps to NPC code 2000001, and that entry carries the
// boss flag. 9004 is left out of the mobs on purpose, for the case of a target with no code.
constexpr const char* kWorld = R"({"npcs": {"2000001": {"name": "Drakan", "boss": true}, "2000002": {"name": "Rat"},
    "2000003": {"name": "Dummy", "dummy": true}},
    "mobs": {"9001": 2000001, "9002": 2000002, "9003": 2000003},
    "local": 100, "nicknames": {"100": "Aria", "101": "Alexandria"}})";

// Aria hits `target` at T and at T + duration; the second hit carries `last_damage`.
void fight(DetailsWorld& w, std::uint32_t target, std::int64_t duration, std::int32_t last_damage = 100) {
  w.record(hit(100, target).skill(14'010'000).damage(1).at(T));
  w.record(hit(100, target).skill(14'010'000).damage(last_damage).at(T + duration));
}

// The override lasts only for this call, so each snapshot sees exactly the given time as now.
std::vector<FightRecord> snapshot_at(DetailsWorld& w, std::int64_t now, bool force) {
  ClockOverrideGuard clock(now);
  return snapshot_boss_fights(w.calc, force);
}

// No fight under 5,000 ms is taken, forced or not. From there on force takes it at once, while an
// unforced fight needs 10,000 ms of quiet or, as in the last case, a length of 20,000 ms. Only the
// case with 10,000 ms of quiet leaves a mark.
TEST(BossFights, ThresholdsOfLengthQuietTimeAndForce) {
  struct Case {
    const char* what;
    std::int64_t duration, age;
    // With 0 here the total is just the 1 of the first hit, which is still enough damage for a
    // record.
    std::int32_t last_damage;
    bool force, taken, marked;
  };
  const Case cases[] = {
      {"4,999 ms, forced", 4'999, 20'000, 100, true, false, false},
      {"4,999 ms, long over", 4'999, 20'000, 100, false, false, false},
      {"5,000 ms with total 1, quiet", 5'000, 10'000, 0, false, true, true},
      {"5,000 ms with total 1, forced", 5'000, 0, 0, true, true, false},
      {"12,000 ms, 9,999 ms old", 12'000, 9'999, 100, false, false, false},
      {"12,000 ms, 9,999 ms old, forced", 12'000, 9'999, 100, true, true, false},
      {"20,000 ms, 3,000 ms old", 20'000, 3'000, 100, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DetailsWorld w(kWorld);
    fight(w, kBoss, c.duration, c.last_damage);
    // The age counts from the second hit, not from the start of the fight.
    const auto fights = snapshot_at(w, T + c.duration + c.age, c.force);
    EXPECT_EQ(fights.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(w.calc.saved_fight_marks().contains(kBoss), c.marked);
    if (c.taken && !c.marked) {
      EXPECT_EQ(snapshot_at(w, T + c.duration + c.age, c.force).size(), 1u);  // again
    }
  }
}

// A mark holds back even a forced snapshot. The hit at T + 25,000 is later than the marked last
// hit at T + 20,000, which makes the fight eligible again.
TEST(BossFights, MarkedFightsReturnOnlyAfterNewHits) {
  DetailsWorld w(kWorld);
  fight(w, kBoss, 20'000);
  ASSERT_EQ(snapshot_at(w, T + 40'000, false).size(), 1u);
  EXPECT_TRUE(snapshot_at(w, T + 40'000, true).empty());
  w.record(hit(100, kBoss).skill(14'010'000).damage(5).at(T + 25'000));
  const auto again = snapshot_at(w, T + 40'000, false);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, "auto_9001_" + std::to_string(T));  // same fight, same id
}

TEST(BossFights, OnlyBossesAndDummiesWithDamageAreTaken) {
  DetailsWorld w(kWorld);
  fight(w, 9002, 20'000);  // an ordinary NPC
  fight(w, 9004, 20'000);  // no NPC code
  fight(w, 9003, 20'000);  // training dummy
  {
    auto d = w.world.storage->write();  // a boss fight whose total ran negative
    d->targets[kBoss] = d->targets.at(9002);
    d->targets[kBoss].target_id = kBoss;
    // The copied record is long enough and belongs to a boss, so only the negative total can keep
    // it out.
    d->targets[kBoss].total_damage = -5;
  }
  const auto fights = snapshot_at(w, T + 40'000, true);
  ASSERT_EQ(fights.size(), 1u);
  EXPECT_EQ(fights[0].target_id, 9003);
  EXPECT_TRUE(fights[0].is_train);
  EXPECT_EQ(fights[0].boss_name, "Dummy");
}

TEST(BossFights, RecordHoldsMaskedNamesClassesDetailsAndBuffs) {
  DetailsWorld w(kWorld);
  fight(w, kBoss, 20'000);
  w.record(hit(101, kBoss).skill(11'010'000).damage(300).at(T + 10));
  // The hits add up to 401, and the total is replaced to pass 32 bits: 5,000,000,000 -
  // 4,294,967,296 = 705,032,704.
  w.world.storage->write()->targets.at(kBoss).total_damage = 5'000'000'000;

  const auto fights = snapshot_at(w, T + 40'000, true);
  ASSERT_EQ(fights.size(), 1u);
  const FightRecord& f = fights[0];
  EXPECT_EQ(f.id, "auto_9001_" + std::to_string(T));
  EXPECT_EQ(f.boss_name, "Drakan");
  EXPECT_EQ(f.start_time_ms, T);
  EXPECT_EQ(f.duration_ms, 20'000);
  EXPECT_EQ(f.total_damage, 705'032'704);  // low 32 bits of 5,000,000,000
  EXPECT_EQ(f.mob_code, 2'000'001);
  EXPECT_EQ(f.app_version, "1.0.0");
  ASSERT_TRUE(f.buffs.has_value());
  EXPECT_TRUE(f.buffs->empty());
  // Aria's two hits share one skill and make one entry; the other player's hit makes the second.
  EXPECT_EQ(f.details.skills.size(), 2u);
  ASSERT_EQ(f.actors.size(), 2u);
  using Actor = std::pair<std::string, std::int32_t>;
  std::map<std::int32_t, Actor> actors;
  for (const auto& a : f.actors) actors[a.actor_id] = {a.nickname, a.job_id};
  EXPECT_EQ(actors[100], Actor("Aria", 14));  // the local player in full
  EXPECT_EQ(actors[101], Actor("Al****a", 11));
  // Per-person damage agrees with the meter's rows on the same target.
  w.world.storage->write()->targets.at(kBoss).total_damage = 1 + 100 + 300;
  w.calc.set_target_mode("mostDamage");
  const DpsSnapshot meter = w.calc.compute_snapshot();
  std::map<std::int32_t, double> dealt;
  for (const auto& row : f.details.skills) dealt[row.actor_id] += row.dmg;
  ASSERT_EQ(dealt.size(), meter.rows.size());
  for (const auto& [id, row] : meter.rows) EXPECT_EQ(dealt[static_cast<std::int32_t>(id)], row.amount) << id;
  // Both lists run 11 before 14 although Aria, whose class is 14, hit first.
  EXPECT_EQ(f.jobs, (std::vector<std::string>{"검성", "궁성"}));
  EXPECT_EQ(f.job_ids, (std::vector<std::int32_t>{11, 14}));
}

// From four characters on, the first two and the last stay. The stars stop at four, so names of 7
// and 10 characters mask to the same length.
TEST(MaskName, CountsCharactersNotBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"A", "A"},           {"Al", "A*"},          {"Ali", "A*i"},
      {"Aria", "Ar*a"},   {"Alexa", "Al**a"},   {"Alexand", "Al****d"}, {"Alexandria", "Al****a"},
      {"검", "검"},       {"검성", "검*"},      {"정령성", "정*성"},   {"홍길동전", "홍길*전"},
      {"가나다라마바사", "가나****사"},
  };
  for (const auto& [name, masked] : cases) EXPECT_EQ(mask_name(name), masked) << name;
}

TEST(JobLists, LeaveOutEmptyUnknownAndZero) {
  // The fourth entry keeps its defaults, and the repeated class must come out once.
  std::vector<DetailsActorSummary> actors(4);
  actors[0].job = "검성";
  actors[0].job_id = 11;
  actors[1].job = "Unknown";
  actors[2].job = "검성";
  actors[2].job_id = 11;
  EXPECT_EQ(collect_job_names(actors), (std::vector<std::string>{"검성"}));
  EXPECT_EQ(collect_job_ids(actors), (std::vector<std::int32_t>{11}));
  // The job id is not the class number plus a fixed offset: class 3 gives 13, while class 2, 궁성,
  // has job id 14.
  EXPECT_EQ(job_id_of_class(3), 13);
  EXPECT_EQ(job_id_of_class(kNoClass), 0);
}

}  // namespace
}  // namespace quorrix
