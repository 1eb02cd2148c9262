/*
 * Exercises the links between summons and owners on a full storage: linking, confirming, muting,
 * marking, clearing and forgetting. A summon's damage is held under its own id until its link
 * changes or it is forgotten; then its rows move to the root owner of that moment. The tests
 * therefore compare rows per actor with the target's total, which must not change when rows move.
 */
#include "combat/summons.hpp"

#include <gtest/gtest.h>

#include "combat/reidentification.hpp"
#include "support/combat_state.hpp"

using namespace quorrix;
using namespace quorrix::testing;

namespace {

constexpr EntityId kMob = 7000;


// The 300 damage was dealt while 500 belonged to 600, so it is settled on 600 before the link
// switches to 800. A row_damage of -1 means the actor has no row, which shows that the damage was
// moved and not copied.
TEST(AttachSummon, ChangingOwnerCreditsTheOldRoot) {
  DataStorage s;
  s.write()->summon_owners[500] = 600;
  deal(s, 500, kMob, 300);
  {
    auto d = s.write();
    ASSERT_TRUE(attach_summon_locked(*d, 500, 800));
    EXPECT_EQ(d->summon_owners.at(500), 800u);
  }
  EXPECT_EQ(row_damage(s, kMob, 600), 300);
  EXPECT_EQ(row_damage(s, kMob, 500), -1);
  EXPECT_EQ(total_damage(s, kMob), 300);
}

// Each setup adds at most one fact about summon 500 or owner 600. Classes block a link only when
// both are known and differ; one known class is not enough to refuse.
TEST(LinkSummon, RefusesWhatLooksLikeAPlayerOrAnNpcOwner) {
  struct Case { const char* what; void (*setup)(StorageData&); bool linked; } cases[] = {
      {"plain", [](StorageData&) {}, true},
      {"summon has a nickname", [](StorageData& d) { d.nicknames[500] = "Ann"; }, false},
      {"summon is a player", [](StorageData& d) { d.players.insert(500); }, false},
      {"summon was hit by a player", [](StorageData& d) { d.player_hit_targets.insert(500); }, false},
      {"owner is a summon", [](StorageData& d) { d.summon_owners[600] = 900; }, false},
      {"owner is an NPC", [](StorageData& d) { d.mob_codes[600] = 42; }, false},
      {"classes differ", [](StorageData& d) { d.actor_classes[500] = 1; d.actor_classes[600] = 2; }, false},
      {"one class known", [](StorageData& d) { d.actor_classes[600] = 2; }, true},
  };
  for (const auto& c : cases) {
    DataStorage s;
    c.setup(*s.write());
    // The owner comes first here, whereas attach_summon_locked takes the summon first. Swapping
    // the two ids would compile without complaint.
    link_summon(s, 600, 500);
    auto d = s.read();
    auto it = d->summon_owners.find(500);
    EXPECT_EQ(it != d->summon_owners.end() && it->second == 600, c.linked) << c.what;
    // A link made this way stays unconfirmed even when it succeeds; attach_summon_locked is the
    // call that also confirms.
    EXPECT_FALSE(d->confirmed_summons.contains(500)) << c.what;
  }
}

TEST(SummonMarks, CandidateMuteAndConfirm) {
  DataStorage s;
  // Only ids from 1 to 99 are kept: 100 is just past the limit and 0 is not an entity.
  for (EntityId id : {99u, 100u, 0u}) mark_summon_candidate(s, id);
  EXPECT_EQ(s.read()->small_entity_ids.size(), 1u);
  EXPECT_TRUE(s.read()->small_entity_ids.contains(99));

  // Muting needs a known owner, so this first call leaves no trace and the same call works once
  // the link exists.
  mute_summon(s, 500);
  EXPECT_TRUE(s.read()->muted_summons.empty());
  s.write()->summon_owners[500] = 600;
  mute_summon(s, 500);
  EXPECT_TRUE(s.read()->muted_summons.contains(500));

  confirm_summon(s, 700, 700);  // refused
  // A refused confirmation must leave the generation alone; the accepted one below raises it by
  // exactly one.
  EXPECT_EQ(s.damage_generation.load(), 0u);
  confirm_summon(s, 700, 800);
  EXPECT_EQ(s.damage_generation.load(), 1u);
  EXPECT_TRUE(is_confirmed_summon(s, 700));
  EXPECT_TRUE(has_summon_owner(s, 700));
  EXPECT_FALSE(has_summon_owner(s, 800));
}

// Both entities end up marked, but only the unnamed 501 loses its place among the players. The
// name protects 500 from that alone: its class and its confirmed state are still removed.
TEST(MarkSummon, NamedPlayerStaysAPlayer) {
  DataStorage s;
  {
    auto d = s.write();
    d->players.insert(500);
    d->players.insert(501);
    d->named_players.insert(500);
    d->actor_classes[500] = 0;
    d->confirmed_summons.insert(500);
  }
  mark_summon(s, 500);
  mark_summon(s, 501);
  auto d = s.read();
  EXPECT_TRUE(d->players.contains(500));
  EXPECT_FALSE(d->players.contains(501));
  EXPECT_FALSE(d->actor_classes.contains(500));
  EXPECT_FALSE(d->confirmed_summons.contains(500));
  EXPECT_TRUE(d->marked_summons.contains(500));
  EXPECT_TRUE(d->marked_summons.contains(501));
}

// Links and the confirmed, marked and muted sets are emptied together. Small ids and mob codes
// describe the entities themselves and survive.
TEST(ClearSummonsAndAbnormals, KeepsEntitiesAndCodes) {
  DataStorage s;
  {
    auto d = s.write();
    d->summon_owners[500] = 600;
    d->confirmed_summons.insert(500);
    d->marked_summons.insert(501);
    d->muted_summons.insert(500);
    d->small_entity_ids.insert(42);
    d->mob_codes[7000] = 3;
  }
  clear_summons_and_abnormals(s);
  auto d = s.read();
  EXPECT_TRUE(d->summon_owners.empty() && d->confirmed_summons.empty() && d->marked_summons.empty() &&
              d->muted_summons.empty());
  EXPECT_TRUE(d->small_entity_ids.contains(42));
  EXPECT_TRUE(d->mob_codes.contains(7000));
}

// With the chain 500 -> 600 -> 700, everything held by 500 must land on 700, skipping 600. The
// root has to be found before the link of 500 is erased, otherwise the walk would end at 500
// itself.
TEST(ForgetEntity, HealsAndHeldTicksFollowTheRowsToTheRoot) {
  DataStorage s;
  s.write()->summon_owners[500] = 600;
  s.write()->summon_owners[600] = 700;  // chain 500 -> 600 -> 700
  deal(s, 500, kMob, 300);
  deal(s, 500, kMob + 1, 200);
  {
    auto d = s.write();
    d->heal_records[500][SkillKey{5, 1}] = HealRow{5, 1, {{100, 50}}, 50, 1};
    d->heal_records[700][SkillKey{5, 1}] = HealRow{5, 1, {{200, 70}}, 70, 1};
    // Held ticks are keyed by target and actor. Moving a tick therefore means changing both the
    // key and the actor inside the event, which is checked on held[1] below.
    d->pending_dummy_dots[{kMob, 700}].push_back(hit(700, kMob).dot());
    d->pending_dummy_dots[{kMob, 500}].push_back(hit(500, kMob).dot());
    forget_entity_locked(*d, 500);
    EXPECT_FALSE(d->summon_owners.contains(500));
    const HealRow& heal = d->heal_records.at(700).at(SkillKey{5, 1});
    // Moved ticks are appended behind the root's own and not sorted by time, so the tick at 200
    // precedes the one at 100. Totals and counts add up: 70 + 50 = 120 and 1 + 1 = 2.
    EXPECT_EQ(heal.ticks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{200, 70}, {100, 50}}));
    EXPECT_EQ(heal.total, 120);
    EXPECT_EQ(heal.count, 2u);
    const auto& held = d->pending_dummy_dots.at({kMob, 700});
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].actor, 700u);
    EXPECT_FALSE(d->pending_dummy_dots.contains({kMob, 500}));
  }
  EXPECT_EQ(row_damage(s, kMob, 700), 300);
  EXPECT_EQ(row_damage(s, kMob + 1, 700), 200);
  EXPECT_EQ(total_damage(s, kMob), 300);
}

}  // namespace
