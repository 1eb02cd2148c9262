/*
 * Tests the owner walk and the functions that rely on it directly on a StorageData, without the
 * surrounding storage object. Owners form chains through summon_owners, and the walk along them
 * must end even when the links form a cycle. Attaching, forgetting and refreshing then use these
 * chains to decide who is credited and which rows may stay.
 */
#include "combat/summons.hpp"

#include <gtest/gtest.h>

#include "combat/reidentification.hpp"

using namespace quorrix;

namespace {
// Builds an owner map from (summon, owner) pairs; a summon listed twice would keep its last owner.
HashMap<EntityId, EntityId> chain(std::initializer_list<std::pair<EntityId, EntityId>> links) {
  HashMap<EntityId, EntityId> m;
  for (auto [summon, owner] : links) m[summon] = owner;
  return m;
}
}  // namespace

// The long chain links each id to the next, so sixteen steps from 1 end at 17 although links
// continue to 21. An owner of 0 ends the walk at the last real id, and a cycle gives back the
// starting id. Starts of 0 or below are returned untouched, even if the map has an entry for them.
TEST(ResolveSummonOwner, WalksToTheRootWithinSixteenLinks) {
  HashMap<EntityId, EntityId> long_chain;
  for (EntityId i = 1; i <= 20; ++i) long_chain[i] = i + 1;
  struct Case { std::int32_t start; HashMap<EntityId, EntityId> owners; std::int32_t root; };
  const Case cases[] = {
      {5, {}, 5},
      {0, chain({{0, 3}}), 0},
      {-4, {}, -4},
      {1, chain({{1, 2}, {2, 3}}), 3},
      {1, chain({{1, 2}, {2, 0}}), 2},
      {1, long_chain, 17},
      {1, chain({{1, 2}, {2, 1}}), 1},
      {2, chain({{1, 2}, {2, 1}}), 2},
      {1, chain({{1, 1}}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_summon_owner(c.start, c.owners), c.root) << c.start;
}

// The return value tells whether anything changed. Attaching 10 to 20 also takes 10 out of the
// players, and repeating it returns false.
TEST(AttachSummon, RefusesSelfZeroRepeatsAndCycles) {
  StorageData d;
  EXPECT_FALSE(attach_summon_locked(d, 5, 5));
  EXPECT_FALSE(attach_summon_locked(d, 0, 7));
  EXPECT_FALSE(attach_summon_locked(d, 7, 0));
  EXPECT_TRUE(d.summon_owners.empty());

  d.players.insert(10);
  EXPECT_TRUE(attach_summon_locked(d, 10, 20));
  EXPECT_FALSE(d.players.contains(10));
  EXPECT_FALSE(attach_summon_locked(d, 10, 20));
  EXPECT_FALSE(attach_summon_locked(d, 20, 10));  // would close a cycle

  d.summon_owners[30] = 20;  // linked but not confirmed
  // The owner is the same as before, but the call still returns true because it turns the plain
  // link into a confirmed one.
  EXPECT_TRUE(attach_summon_locked(d, 30, 20));
  EXPECT_TRUE(d.confirmed_summons.contains(30));
}

// Entity 5 resolves through 9 to 12, so its damage, heals and held ticks all go to 12 and nothing
// stops at 9. The target's total stays 40 because the damage only changes its row.
TEST(ForgetEntity, AMovedSummonHandsItsStatisticsToTheRoot) {
  StorageData d;
  d.summon_owners[5] = 9;  // K -> O
  d.summon_owners[9] = 12; // O -> P
  d.targets[100].actors[5].damage = 40;
  d.targets[100].total_damage = 40;
  d.heal_records[5][SkillKey{7, 1}].ticks = {{100, 50}};
  d.heal_records[5][SkillKey{7, 1}].total = 50;
  d.heal_records[5][SkillKey{7, 1}].count = 1;
  d.heal_records[12][SkillKey{7, 1}].ticks = {{200, 70}};
  d.heal_records[12][SkillKey{7, 1}].total = 70;
  d.heal_records[12][SkillKey{7, 1}].count = 1;
  DamageEvent held;
  held.actor = 5;
  d.pending_dummy_dots[{300, 5}].push_back(held);
  d.muted_summons.insert(5);

  forget_entity_locked(d, 5);
  EXPECT_FALSE(d.summon_owners.contains(5));
  EXPECT_FALSE(d.muted_summons.contains(5));
  EXPECT_FALSE(d.targets[100].actors.contains(5));
  EXPECT_EQ(d.targets[100].actors.at(12).damage, 40);
  EXPECT_EQ(d.targets[100].total_damage, 40);
  const HealRow& heal = d.heal_records.at(12).at(SkillKey{7, 1});
  EXPECT_EQ(heal.ticks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{200, 70}, {100, 50}}));
  EXPECT_EQ(heal.total, 120);
  EXPECT_EQ(heal.count, 2u);
  EXPECT_FALSE(d.heal_records.contains(5));
  // Entity 12 had no held ticks for target 300, so the move has to create this entry.
  ASSERT_EQ(d.pending_dummy_dots.at({300, 12}).size(), 1u);
  EXPECT_EQ(d.pending_dummy_dots.at({300, 12})[0].actor, 12u);
}

// The walk 5 -> 9 -> 5 leads back to 5, so there is no other actor to receive the rows. They stay
// where they are, and only the link of 5 is removed.
TEST(ForgetEntity, ALinkBackToTheEntityMovesNothing) {
  StorageData d;
  d.summon_owners[5] = 9;
  d.summon_owners[9] = 5;
  d.targets[100].actors[5].damage = 40;
  forget_entity_locked(d, 5);
  EXPECT_TRUE(d.targets[100].actors.contains(5));
  EXPECT_FALSE(d.summon_owners.contains(5));
}

// Target 2 is a player hit by player 1 and by that player's summon 3; both rows go, and the
// emptied target goes with them. Target 4 keeps the row of 99, who is no player, and its total
// drops from 10 to 3.
TEST(RefreshPlayerTables, DropsPlayerOnPlayerRows) {
  StorageData d;
  d.players = {1, 2};
  d.summon_owners[3] = 1;  // a summon of player 1
  d.targets[2].actors[1].damage = 10;
  d.targets[2].actors[3].damage = 5;
  d.targets[2].total_damage = 15;
  d.targets[4].actors[1].damage = 7;  // a player hitting a player kept alive by a mob row
  d.targets[4].actors[99].damage = 3;
  d.targets[4].total_damage = 10;
  d.players.insert(4);
  refresh_player_tables_locked(d);
  EXPECT_FALSE(d.targets.contains(2));
  EXPECT_EQ(d.targets.at(4).total_damage, 3);
  EXPECT_TRUE(d.targets.at(4).actors.contains(99));
}
