/*
 * Feeds single combat events to record_damage_event and the smaller recording calls, then checks
 * what they leave in a DataStorage. A test builds its own storage, may seed tables through
 * write(), sends events made with hit(actor, target) and reads the tables back through read().
 * What an event does depends on seeded entries and on earlier events, so the order of calls is
 * part of the case. Damage is filed by target, then actor, then a skill key whose second part is 1
 * for periodic hits.
 */
#include "combat/damage_recording.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/clock.hpp"
#include "support/damage_events.hpp"

using namespace quorrix;
using namespace quorrix::testing;

namespace {

constexpr EntityId kMob = 5000;
constexpr EntityId kPlayerA = 1001;
constexpr EntityId kPlayerB = 1002;

// The returned reference points into the storage and outlives the temporary from read(), so finish
// with it before a call that changes or drops the row. The size check is non-fatal because gtest's
// ASSERT macros need a function returning void.
const SkillStats& only_skill(const DataStorage& s, EntityId target, EntityId actor) {
  const auto& skills = s.read()->targets.at(target).actors.at(actor).skills;
  EXPECT_EQ(skills.size(), 1u);
  return skills.begin()->second;
}

}  // namespace

TEST(RecordDamage, SummonLinkSkillsLinkAndRecordNothing) {
  struct Case { std::uint32_t skill; EntityId summon, owner; };
  // Both runs send actor 5 against target 9. The first skill makes the actor the summon of the
  // target, the second makes the target the summon of the actor. Either way the link lifts the
  // muting and raises the generation once, although no target record appears.
  for (auto c : {Case{16'995'000, 5, 9}, Case{16'775'000, 9, 5}}) {
    DataStorage s;
    s.write()->muted_summons.insert(c.summon);
    record_damage_event(s, hit(5, 9).skill(c.skill));
    auto d = s.read();
    EXPECT_EQ(d->summon_owners.at(c.summon), c.owner) << c.skill;
    EXPECT_TRUE(d->confirmed_summons.contains(c.summon));
    EXPECT_FALSE(d->muted_summons.contains(c.summon));
    EXPECT_TRUE(d->targets.empty());
    EXPECT_EQ(s.damage_generation.load(), 1u);
  }
}

TEST(RecordDamage, MobHitOnPlayerCountsDamageTaken) {
  DataStorage s;
  record_damage_event(s, hit(kPlayerA, kMob).damage(10));  // gives the player a row
  s.write()->mob_codes[kMob] = 2000001;
  // Booked as damage received on the row the player already has under this mob: 400 plus the
  // multi-hit sum of 100 gives 500, still counted as one hit.
  record_damage_event(s, hit(kMob, kPlayerA).skill(kMobSkill).damage(400).multi(1, 100));
  auto d = s.read();
  const auto& row = d->targets.at(kMob).actors.at(kPlayerA);
  EXPECT_EQ(row.damage_received, 500);
  EXPECT_EQ(row.hits_received, 1);
  EXPECT_FALSE(d->targets.contains(kPlayerA));
}

TEST(RecordDamage, HitsBetweenPlayersAreHeals) {
  DataStorage s;
  record_damage_event(s, hit(kPlayerA, kMob).damage(10));
  s.write()->players.insert(kPlayerB);
  const auto generation = s.damage_generation.load();

  // Player A was registered by its own first hit, player B by the insert above. A zero amount
  // between them must not open a heal row.
  record_damage_event(s, hit(kPlayerA, kPlayerB).skill(kClericSkill).damage(0));
  EXPECT_TRUE(s.read()->heal_records.empty());

  record_damage_event(s, hit(kPlayerA, kPlayerB).skill(kClericSkill).damage(300).at(kT0 + 5));
  auto d = s.read();
  const HealRow& row = d->heal_records.at(kPlayerA).at(SkillKey{kClericSkill, 0});
  EXPECT_EQ(row.total, 300);
  EXPECT_EQ(row.count, 1u);
  EXPECT_EQ(row.ticks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{kT0 + 5, 300}}));
  // The heal is also credited to the healer's existing row under the mob, while the damage
  // generation stays where it was before both heals.
  EXPECT_EQ(d->targets.at(kMob).actors.at(kPlayerA).party_heal, 300);
  EXPECT_FALSE(d->targets.contains(kPlayerB));
  EXPECT_EQ(s.damage_generation.load(), generation);
}

TEST(RecordDamage, IdleGapAboveThirtySecondsStartsANewRecord) {
  // The second value is the hit count expected in the surviving record. At 30,000 ms both hits
  // share it, giving 300 damage from kT0; at 30,001 ms the old record is replaced, leaving 200
  // damage and a start at kT0 + 30,001.
  for (auto [gap, records_kept] : {std::pair{30'000, 2}, std::pair{30'001, 1}}) {
    DataStorage s;
    record_damage_event(s, hit(kPlayerA, kMob).damage(100).at(kT0));
    record_damage_event(s, hit(kPlayerA, kMob).damage(200).at(kT0 + gap));
    auto d = s.read();
    const auto& record = d->targets.at(kMob);
    EXPECT_EQ(only_skill(s, kMob, kPlayerA).hits, records_kept) << gap;
    EXPECT_EQ(record.total_damage, records_kept == 2 ? 300 : 200) << gap;
    EXPECT_EQ(record.first_hit_ms, records_kept == 2 ? kT0 : kT0 + gap) << gap;
  }
}

TEST(RecordDamage, FirstBossHitClearsTheTrashSegmentOnce) {
  constexpr EntityId kBoss = 7000;
  DataStorage s;
  {
    // The inner scope ends the write handle before record_damage_event works on the same storage.
    auto d = s.write();
    d->boss_entities.insert(kBoss);
    d->killed_in_combat.insert(kMob);
  }
  record_damage_event(s, hit(kPlayerA, kMob).damage(100));
  record_damage_event(s, hit(kPlayerA, kBoss).damage(900));
  {
    auto d = s.read();
    EXPECT_EQ(d->targets.size(), 1u);
    EXPECT_EQ(d->targets.at(kBoss).total_damage, 900);
    EXPECT_TRUE(d->killed_in_combat.empty());
    EXPECT_TRUE(d->boss_engaged);
  }
  // boss_engaged is already set, so the next boss hit leaves the new mob record in place and both
  // targets remain.
  record_damage_event(s, hit(kPlayerA, kMob).damage(100));
  record_damage_event(s, hit(kPlayerA, kBoss).damage(900));
  EXPECT_EQ(s.read()->targets.size(), 2u);
}

TEST(RecordDamage, PeriodicHitsOnADummyWaitForTheNextDirectHit) {
  constexpr EntityId kDummy = 8000;
  DataStorage s;
  s.write()->dummy_entities.insert(kDummy);
  record_damage_event(s, hit(kPlayerA, kDummy).skill(17'070'000).damage(50).dot().at(kT0 + 1));
  EXPECT_TRUE(s.read()->targets.empty());
  EXPECT_EQ(s.damage_generation.load(), 0u);

  const DamageEvent direct = hit(kPlayerA, kDummy).damage(500).at(kT0 + 2);
  record_damage_event(s, direct);
  auto d = s.read();
  const auto& actor = d->targets.at(kDummy).actors.at(kPlayerA);
  // The direct 500 releases the held 50, giving 550. The periodic hit keeps its own time, kT0 + 1,
  // yet last_event_seq ends at the direct hit's number.
  EXPECT_EQ(actor.damage, 550);
  const auto& dot_row = actor.skills.at(SkillKey{17'070'000, 1});
  EXPECT_EQ(dot_row.hit_times, std::vector<std::int64_t>{kT0 + 1});
  EXPECT_EQ(d->targets.at(kDummy).last_event_seq, static_cast<std::int64_t>(direct.seq));
  EXPECT_TRUE(d->pending_dummy_dots.empty());
}

TEST(RecordDamage, MutedSummonLosesPeriodicHitsUntilItsNextDirectHit) {
  DataStorage s;
  s.write()->muted_summons.insert(kPlayerA);
  record_damage_event(s, hit(kPlayerA, kMob).dot());
  EXPECT_TRUE(s.read()->targets.empty());
  // This direct hit lifts the muting, so the periodic hit after it counts. The two land in
  // separate rows because their skill keys differ in the periodic part.
  record_damage_event(s, hit(kPlayerA, kMob));
  record_damage_event(s, hit(kPlayerA, kMob).dot());
  EXPECT_EQ(s.read()->targets.at(kMob).actors.at(kPlayerA).skills.size(), 2u);
}

TEST(RecordDamage, SkillRowCountersAndExtremes) {
  DataStorage s;
  // The second argument of multi() is a sum, not a per-hit value: 700 + 300 = 1000. Minimum and
  // maximum look at the main hit alone, hence 700 for both, and the extra 40 goes to regen without
  // raising damage.
  record_damage_event(s, hit(kPlayerA, kMob).damage(700).multi(2, 300).extra(40).specs({1, 1, 2, 2, 0, 6, 5, 9}).skill_spec(0).skill_spec(3));
  const SkillStats& row = only_skill(s, kMob, kPlayerA);
  EXPECT_EQ(row.damage, 1000);
  EXPECT_EQ(row.min_damage, 700);
  EXPECT_EQ(row.max_damage, 700);
  EXPECT_EQ(row.crit, 1);
  EXPECT_EQ(row.back, 1);
  EXPECT_EQ(row.frontal, 1);
  EXPECT_EQ(row.shield_block, 2);
  EXPECT_EQ(row.double_hit, 1);
  EXPECT_EQ(row.perfect_block, 1);
  EXPECT_EQ(row.multi_hit_count, 1);
  EXPECT_EQ(row.multi_hit_damage, 300);
  EXPECT_EQ(row.multi_hit_hits, 2);
  EXPECT_EQ(row.regen, 40);
  EXPECT_EQ(row.skill_specs, (std::array<std::uint8_t, 5>{1, 0, 0, 1, 0}));
  EXPECT_EQ(row.code, kGladiatorSkill);
  auto d = s.read();
  EXPECT_EQ(d->targets.at(kMob).actors.at(kPlayerA).regen, 40);
  // Class 0 is a real value here; at() would throw if no entry had been stored.
  EXPECT_EQ(d->targets.at(kMob).actors.at(kPlayerA).class_id, 0);
  EXPECT_EQ(d->actor_classes.at(kPlayerA), 0);
  EXPECT_TRUE(d->players.contains(kPlayerA));
  EXPECT_TRUE(d->player_hit_targets.contains(kMob));
}

TEST(RecordDamage, SkillSumsSaturateWhileTotalsKeepCounting) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  DataStorage s;
  for (int i = 0; i < 3; ++i) {
    // Damage hits the 32-bit limit on the second pass, regen on the third. Clamping happens as
    // each hit is added: a wide regen sum clamped only at the end would still be kMax after the
    // -5, not kMax - 5.
    record_damage_event(s, hit(kPlayerA, kMob).damage(kMax / 2).multi(1, kMax / 4).extra(kMax / 2));
  }
  record_damage_event(s, hit(kPlayerA, kMob).damage(5).extra(-5));
  const SkillStats& row = only_skill(s, kMob, kPlayerA);
  EXPECT_EQ(row.damage, kMax);
  EXPECT_EQ(row.multi_hit_damage, kMax / 4 * 3);
  EXPECT_EQ(row.regen, kMax - 5);  // saturated, then lowered by the negative extra
  EXPECT_EQ(row.min_damage, 5);
  // One hit is 1,610,612,734, which still fits in 32 bits; the expected total of 4,831,838,207
  // does not.
  const std::int64_t amount = kMax / 2 + kMax / 4;
  EXPECT_EQ(s.read()->targets.at(kMob).total_damage, 3 * amount + 5);  // 64-bit totals do not saturate
}

TEST(RecordDamage, PendingNameIsAppliedByTheFirstHit) {
  DataStorage s;
  s.write()->pending_names[kPlayerA] = "Aria";
  {
    // Fixes the clock for this one call, since last_damage_ms is compared with the clock's time.
    ClockOverrideGuard clock(kT0 + 777);
    record_damage_event(s, hit(kPlayerA, kMob));
  }
  auto d = s.read();
  EXPECT_EQ(d->nicknames.at(kPlayerA), "Aria");
  EXPECT_TRUE(d->pending_names.empty());
  EXPECT_EQ(s.last_damage_ms.load(), kT0 + 777);
}

TEST(RecordSkillHit, CountsMissesAndResistsOnExistingRowsOnly) {
  DataStorage s;
  EXPECT_FALSE(record_skill_hit(s, kMob, kPlayerA, 12'345, false));
  record_damage_event(s, hit(kPlayerA, kMob));
  const auto generation = s.damage_generation.load();
  // Target comes before actor here, unlike in hit(). The actor's row must exist, but the skill row
  // for 12,345 is created on demand. The last argument picks resist over miss, and only the two
  // accepted calls raise the generation.
  EXPECT_TRUE(record_skill_hit(s, kMob, kPlayerA, 12'345, false));
  EXPECT_TRUE(record_skill_hit(s, kMob, kPlayerA, 12'345, true));
  EXPECT_FALSE(record_skill_hit(s, kMob, kPlayerB, 12'345, true));
  auto d = s.read();
  const SkillStats& row = d->targets.at(kMob).actors.at(kPlayerA).skills.at(SkillKey{12'345, 0});
  EXPECT_EQ(row.miss, 1);
  EXPECT_EQ(row.resist, 1);
  EXPECT_EQ(row.hits, 0);
  EXPECT_EQ(s.damage_generation.load(), generation + 2);
}

TEST(RecordPeriodicTick, NeedsAPositiveAmountAndAnAcceptedId) {
  DataStorage s;
  record_periodic_tick(s, kPlayerA, 17'050'000, 0, 1, kT0);
  record_periodic_tick(s, 42, 17'050'000, 100, 1, kT0);  // small id, not registered
  EXPECT_TRUE(s.read()->heal_records.empty());
  s.write()->small_entity_ids.insert(42);
  record_periodic_tick(s, 42, 17'050'000, 100, 1, kT0);
  record_periodic_tick(s, 42, 17'050'000, 50, 1, kT0 + 1);
  const HealRow& row = s.read()->heal_records.at(42).at(SkillKey{17'050'000, 1});
  EXPECT_EQ(row.total, 150);
  EXPECT_EQ(row.count, 2u);
  EXPECT_EQ(row.periodic, 1);
}

TEST(RecordPowerScalar, KeepsAtMostSixteenValues) {
  DataStorage s;
  record_power_scalar(s, 0, 5000);
  record_power_scalar(s, kPlayerA, 0);
  // Values 1001 to 1016 fill the set, so 1017 is dropped rather than pushing out an older one.
  // Entity 0 and value 0 were refused before that, and repeating 1001 adds nothing.
  for (int v = 1; v <= 17; ++v) record_power_scalar(s, kPlayerA, 1000 + v);
  record_power_scalar(s, kPlayerA, 1001);
  auto d = s.read();
  EXPECT_EQ(d->power_scalars.size(), 1u);
  EXPECT_EQ(d->power_scalars.at(kPlayerA).size(), 16u);
  EXPECT_FALSE(d->power_scalars.at(kPlayerA).contains(1017));
}

TEST(AcceptedEntityId, SmallIdsNeedRegistration) {
  DataStorage s;
  s.write()->small_entity_ids.insert(99);
  struct Case { std::int32_t id; bool accepted; };
  // 100 is the first id accepted without registration; 99 passes only because it was inserted
  // above.
  for (auto c : {Case{-1, false}, Case{0, false}, Case{1, false}, Case{99, true}, Case{100, true}}) {
    EXPECT_EQ(is_accepted_entity_id(s, c.id), c.accepted) << c.id;
  }
}
