/*
 * Pins down which name an entity ends up with and what happens to the one that loses it.
 * set_nickname_locked decides between competing names on an open write handle, while the other
 * functions take the storage itself and need it unlocked. Names given through
 * register_named_player are authoritative and those from register_player_name are not;
 * store_nickname_record leaves a name waiting until damage makes the entity known. Because a name
 * has one holder, moving it can also move or delete damage rows and summon links.
 */
#include "combat/nicknames.hpp"

#include <gtest/gtest.h>

#include "support/combat_state.hpp"

using namespace quorrix;
using namespace quorrix::testing;

namespace {

constexpr EntityId kMob = 7000;
// Each syllable takes three bytes in UTF-8, so "Kim" is longer than this name in characters but
// shorter in bytes.
const std::string kHangul2 = "\xEA\xB9\x80\xEC\xB9\x98";  // two Hangul syllables, 6 bytes
const std::string kHangul1 = "\xEA\xB9\x80";

std::string nick(const DataStorage& s, EntityId e) { return nickname_of(s, e).value_or("<none>"); }

TEST(SetNickname, CompetingNameRules) {
  // A Latin name under six bytes is refused unless it is longer than the stored one: "Warri" fails
  // against "Warrior99", yet "Ab" replaces "A". From six bytes on it may replace even a longer
  // Latin name, as "Warrio" does.
  struct Case { const char* what; std::string stored, offered; bool forced; std::string kept; } cases[] = {
      {"short non-CJK name loses", "Warrior99", "War", false, "Warrior99"},
      {"five bytes is still short", "Warrior99", "Warri", false, "Warrior99"},
      {"six bytes is long enough", "Warrior99", "Warrio", false, "Warrio"},
      {"a longer name wins", "A", "Ab", false, "Ab"},
      {"CJK name keeps against shorter Latin", kHangul2, "Kim", false, kHangul2},
      {"longer Latin replaces CJK", kHangul2, "Kimchi7", false, "Kimchi7"},
      {"any CJK name wins", "Longname1", kHangul1, false, kHangul1},
      {"forced wins whatever its length", "Longname1", "Ab", true, "Ab"},
  };
  for (const auto& c : cases) {
    DataStorage s;
    auto d = s.write();
    set_nickname_locked(*d, 5, c.stored, false);
    // Taken after the first name is in, so only the offered name can move it. It must move exactly
    // when the kept name differs from the stored one.
    const auto generation = d->names_generation;
    set_nickname_locked(*d, 5, c.offered, c.forced);
    EXPECT_EQ(d->nicknames.at(5), c.kept) << c.what;
    EXPECT_EQ(d->names_generation != generation, c.kept != c.stored) << c.what;
    EXPECT_TRUE(d->players.contains(5)) << c.what;
  }
}

TEST(SetNickname, SameNameAgainOnlyBindsTheLocalPlayer) {
  DataStorage s;
  auto d = s.write();
  set_nickname_locked(*d, 5, "Ann", false);
  // Set after the entity already has its name, so offering "Ann" again changes no name but still
  // has to make 5 the local player, blanks aside.
  d->local_player_nickname = " Ann ";
  const auto generation = d->names_generation;
  set_nickname_locked(*d, 5, "Ann", false);
  EXPECT_EQ(d->names_generation, generation);
  EXPECT_EQ(d->local_player_id, 5);
}

TEST(SetNickname, EvictionWithoutTransferDropsTheOldHolder) {
  DataStorage s;
  set_nickname_locked(*s.write(), 5, "Ann", false);
  deal(s, 5, kMob, 300);
  deal(s, 6, kMob, 100);
  s.write()->summon_owners[500] = 5;
  // Neither side is authoritative, so nothing is handed over: 5 loses its player mark, its summon
  // and its row, and the target's total falls from 400 to 100.
  set_nickname_locked(*s.write(), 9, "Ann", false);
  auto d = s.read();
  EXPECT_FALSE(d->nicknames.contains(5));
  EXPECT_FALSE(d->players.contains(5));
  EXPECT_FALSE(d->summon_owners.contains(500));
  EXPECT_EQ(d->nicknames.at(9), "Ann");
  EXPECT_FALSE(d->targets.at(kMob).actors.contains(5));
  EXPECT_EQ(d->targets.at(kMob).total_damage, 100);
}

TEST(SetNickname, ForcedEvictionOfANamedPlayerTransfersRowsAndSummons) {
  DataStorage s;
  register_named_player(s, 5, "Ann");
  deal(s, 5, kMob, 300);
  deal(s, 9, kMob, 50);
  s.write()->summon_owners[500] = 5;
  // Here both names are authoritative and the two ids are treated as one player. The 300 of 5
  // joins the 50 of 9, and the total stays at 350.
  register_named_player(s, 9, "Ann");
  auto d = s.read();
  EXPECT_FALSE(d->named_players.contains(5));
  EXPECT_EQ(d->summon_owners.at(500), 9u);
  EXPECT_EQ(d->targets.at(kMob).actors.at(9).damage, 350);
  EXPECT_EQ(d->targets.at(kMob).total_damage, 350);
}

TEST(RegisterPlayerName, OnlyKnownEntitiesWithoutAuthoritativeNames) {
  DataStorage s;
  // Entity 5 is unknown at this point, so the name is dropped and not even kept as pending.
  register_player_name(s, 5, "Ann");
  EXPECT_FALSE(has_nickname(s, 5));
  EXPECT_TRUE(s.read()->pending_names.empty());

  deal(s, 5, kMob, 10);
  deal(s, 6, kMob, 10);
  register_named_player(s, 7, "Bo");
  register_player_name(s, 5, "Bo");  // a named player holds it
  EXPECT_FALSE(has_nickname(s, 5));
  register_player_name(s, 7, "Cyd");  // 7's own name is authoritative
  EXPECT_EQ(nick(s, 7), "Bo");
  register_player_name(s, 5, "Ann");
  EXPECT_EQ(nick(s, 5), "Ann");
  register_player_name(s, 6, "Ann");  // moves, no authority on either side
  EXPECT_EQ(nick(s, 6), "Ann");
  EXPECT_FALSE(has_nickname(s, 5));
}

TEST(PendingNames, StoredOnlyWithoutANicknameAndAppliedByTheFirstHit) {
  DataStorage s;
  store_nickname_record(s, 5, "Ann");
  bind_local_identity(s, 6, "Bo");
  // 6 already has a name, so this one is not put aside for it. The name of 5 waits until its first
  // damage below.
  store_nickname_record(s, 6, "Cyd");
  EXPECT_FALSE(s.read()->pending_names.contains(6));
  deal(s, 5, kMob, 10);
  EXPECT_EQ(nick(s, 5), "Ann");
  EXPECT_TRUE(s.read()->pending_names.empty());
}

TEST(NicknameServers, AcceptedRangeAndCaseSensitiveLookup) {
  DataStorage s;
  register_named_player(s, 5, "name");
  EXPECT_FALSE(entity_of_nickname(s, "Name"));
  EXPECT_EQ(entity_of_nickname(s, "name"), 5u);

  // 1000 and 2999 are the outermost servers accepted. The lookup gives 0 for a name without one
  // and ignores blanks around it.
  struct Case { std::uint16_t server; bool stored; } cases[] = {{999, false}, {1000, true}, {2999, true}, {3000, false}};
  for (const auto& c : cases) {
    const std::string who = "P" + std::to_string(c.server);
    record_nickname_server(s, who, c.server);
    EXPECT_EQ(server_id_of_nickname(s, " " + who + " "), c.stored ? c.server : 0) << c.server;
  }
}

TEST(NicknameClears, BoundNamesComeBack) {
  DataStorage s;
  register_named_player(s, 5, "Ann");
  deal(s, 6, kMob, 10);
  register_player_name(s, 6, "Bo");
  deal(s, 7, kMob, 10);
  register_player_name(s, 7, "Me");
  bind_local_identity(s, 8, "Cyd");
  store_nickname_record(s, 9, "Dee");
  {
    auto d = s.write();
    d->local_player_nickname = "Me";
    d->local_player_id = 7;
  }
  // "Bo" goes, being neither authoritative nor bound, and so does the pending "Dee".
  // clear_identities below goes further and leaves only the bound "Cyd".
  forget_local_player(s);
  {
    auto d = s.read();
    EXPECT_EQ(d->nicknames.size(), 3u);  // Ann (named), Me (the local player's own), Cyd (bound)
    EXPECT_FALSE(d->nicknames.contains(6));
    EXPECT_TRUE(d->pending_names.empty());
  }
  EXPECT_EQ(s.read()->identity_generation, 1u);
  clear_identities(s);
  auto d = s.read();
  EXPECT_EQ(d->identity_generation, 2u);  // each clear moves the calculator's identity key
  EXPECT_EQ(d->nicknames.size(), 1u);
  EXPECT_EQ(d->nicknames.at(8), "Cyd");
  EXPECT_TRUE(d->named_players.empty());
  // Neither clear touches the id itself, although the name of 7 is gone by now.
  EXPECT_EQ(d->local_player_id, 7);
}

}  // namespace
