/*
 * Checks which entity is taken for the local player when several sources speak: own-stats records,
 * party-scope sightings, loot and the self record. They all settle on one local_player_id, with
 * flags beside it that tell which source set it. An identity given by name holds against party
 * scope and loot, but three own-stats records in a row replace it. The order of the calls
 * therefore matters in nearly every test here.
 */
#include "combat/local_player.hpp"

#include <gtest/gtest.h>

#include "combat/nicknames.hpp"

using namespace quorrix;

namespace {

TEST(OwnStats, ThreeSightingsInARow) {
  // In the second case 700 breaks the run, so the closing 500 counts as a first sighting and not
  // as a third. In the last, 99 and 10,000,000 each appear three times running and would win if
  // the range were not checked.
  struct Case { const char* what; std::vector<EntityId> records; std::optional<std::int64_t> local; } cases[] = {
      {"three in a row", {500, 500, 500}, 500},
      {"interrupted by another", {500, 500, 700, 500}, std::nullopt},
      {"out of range", {99, 99, 99, 10'000'000, 10'000'000, 10'000'000}, std::nullopt},
  };
  for (const auto& c : cases) {
    DataStorage s;
    std::optional<EntityId> last;
    // Only the last call's result is kept; it holds a value just when that record settled the
    // identity.
    for (EntityId e : c.records) last = identify_local_player_from_own_stats(s, e);
    EXPECT_EQ(local_player(s), c.local) << c.what;
    EXPECT_EQ(last.has_value(), c.local.has_value()) << c.what;
  }
}

TEST(OwnStats, ARecordOfTheLocalPlayerClearsTheCandidate) {
  DataStorage s;
  set_self_identity(s, 800, std::string("Me"));
  // The record of 800, already the local player, wipes the two sightings of 500. Without that the
  // last 500 would be the third in a row and take over the identity.
  for (EntityId e : {500u, 500u, 800u, 500u}) identify_local_player_from_own_stats(s, e);
  auto d = s.read();
  EXPECT_EQ(d->own_stats_candidate.entity, 500u);
  EXPECT_EQ(d->own_stats_candidate.sightings, 1u);
  EXPECT_EQ(d->local_player_id, 800);
}

TEST(OwnStats, OverridesANamedIdentityAndDropsItsNickname) {
  DataStorage s;
  set_self_identity(s, 800, std::string("Me"));
  for (int i = 0; i < 3; ++i) identify_local_player_from_own_stats(s, 500);
  EXPECT_EQ(local_player(s), 500);
  // "Me" belonged to entity 800, so it must not stay on as the name of 500.
  EXPECT_FALSE(local_nickname(s));
  EXPECT_FALSE(s.read()->identity_named);
}

// Entity `e` counts as a player for the party-scope winner.
void player(DataStorage& s, EntityId e) { s.write()->players.insert(e); }
void sightings(DataStorage& s, EntityId e, int n) {
  for (int i = 0; i < n; ++i) identify_local_player_from_party_scope(s, e);
}

// With 6 for the runner-up, 24 is exactly four times as much and wins; with 7 it would take 28.
// Being alone does not help below 24.
TEST(PartyScope, WinnerNeedsTwentyFourAndFourTimesTheRunnerUp) {
  struct Case { const char* what; int b_first, a_count; std::optional<std::int64_t> local; } cases[] = {
      {"24 against 6", 6, 24, 2001},
      {"24 against 7", 7, 24, std::nullopt},
      {"alone at 24", 0, 24, 2001},
      {"alone at 16", 0, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    DataStorage s;
    player(s, 2001);
    player(s, 2002);
    // The runner-up's sightings go in first, so its count is complete when 2001 reaches its 24th.
    sightings(s, 2002, c.b_first);
    sightings(s, 2001, c.a_count);
    EXPECT_EQ(local_player(s), c.local) << c.what;
  }
}

TEST(PartyScope, TiesNeverWinAndNamedIdentitiesBlock) {
  DataStorage s;
  player(s, 2001);
  player(s, 2002);
  sightings(s, 2001, 24);
  sightings(s, 2002, 24);  // now both at 24 when 2002 reaches its 24th
  // 2001 had already won when it was alone at 24. The identity and its source flag are taken back
  // by hand so that the tie can be tried on an open question.
  s.write()->local_player_id.reset();
  s.write()->scope_identified = false;
  sightings(s, 2001, 8);
  sightings(s, 2002, 8);
  EXPECT_FALSE(local_player(s));

  DataStorage named;
  player(named, 2001);
  set_self_identity(named, 900, std::string("Me"));
  // Twice the sightings that would normally win leave the named identity in place.
  sightings(named, 2001, 48);
  EXPECT_EQ(local_player(named), 900);
}

TEST(Loot, SelfRecordWinsAndEqualCountsClearALootIdentity) {
  DataStorage s;
  s.write()->party_scope_entities.insert(2001);
  s.write()->party_scope_entities.insert(2002);
  EXPECT_TRUE(identify_local_player_from_loot(s, 7000, 2001, "Ann"));
  EXPECT_EQ(local_player(s), 2001);
  EXPECT_EQ(local_nickname(s), "Ann");
  // The result tells whether the identity changed, not whether the record counted. This second
  // target does count for Ann, which is why Bo needs two targets to draw level and not one.
  EXPECT_FALSE(identify_local_player_from_loot(s, 7001, 2001, "Ann"));  // unchanged
  // Bo catches up with Ann: equal target counts clear the loot identity, keep the name.
  identify_local_player_from_loot(s, 7000, 2002, "Bo");
  EXPECT_TRUE(identify_local_player_from_loot(s, 7001, 2002, "Bo"));
  EXPECT_FALSE(local_player(s));
  EXPECT_EQ(local_nickname(s), "Ann");

  DataStorage self;
  self.write()->party_scope_entities.insert(2001);
  EXPECT_TRUE(set_self_identity(self, 900, std::string("Me")));
  // Repeating the same identity is no change and returns false.
  EXPECT_FALSE(set_self_identity(self, 900, std::string("Me")));
  EXPECT_FALSE(identify_local_player_from_loot(self, 7000, 2001, "Ann"));
  EXPECT_EQ(local_player(self), 900);
}

TEST(Loot, SelfIdentityAfterLootReportsAChange) {
  DataStorage s;
  s.write()->party_scope_entities.insert(2001);
  identify_local_player_from_loot(s, 7000, 2001, "Ann");
  EXPECT_TRUE(set_self_identity(s, 2001, std::string("Ann")));  // same, but last set by loot
  EXPECT_FALSE(s.read()->loot_identified);
}

// With no self record any entity may be bound. Afterwards only 900 itself may, unless the last
// argument is true.
TEST(BindLocalActor, ManualAlwaysAndOtherwiseOnlyWithoutASelfRecord) {
  DataStorage s;
  EXPECT_TRUE(may_bind_local_actor(s, 5, false));
  set_self_identity(s, 900, std::string("Me"));
  EXPECT_FALSE(may_bind_local_actor(s, 5, false));
  EXPECT_TRUE(may_bind_local_actor(s, 900, false));
  EXPECT_TRUE(may_bind_local_actor(s, 5, true));
}

TEST(BindingByName, ANicknameEqualToTheLocalNicknameMakesTheLocalPlayer) {
  DataStorage s;
  // The trailing space is deliberate: the match with "Me" must ignore surrounding blanks.
  s.write()->local_player_nickname = "Me ";
  register_named_player(s, 4321, "Me");
  EXPECT_EQ(local_player(s), 4321);
}

TEST(SelfRecord, SameNameKeepsClassAndLevel) {
  DataStorage s;
  set_self_record(s, "Me", 5, 45u);
  // No class and no level mean that nothing is known, so they do not overwrite 5 and 45 under the
  // same name. Another name starts a new record, and the old values must not pass to it.
  set_self_record(s, "Me", kNoClass, std::nullopt);
  EXPECT_EQ(s.read()->self_record->class_id, 5);
  EXPECT_EQ(s.read()->self_record->level, 45u);
  set_self_record(s, "Other", kNoClass, std::nullopt);
  EXPECT_EQ(s.read()->self_record->class_id, kNoClass);
  EXPECT_FALSE(s.read()->self_record->level);
}

}  // namespace
