/*
 * Follows a party roster into the fight state: when a roster ends the party and resets the fight,
 * how map and announcement give the dungeon id, and how roster rows name players by class.
 * update_party_roster compares each roster with the one before, so the tests feed it two in a row
 * to bring about an end. On an end it runs the reset hook first, with the storage unlocked, and
 * only then clears the targets and rows.
 */
#include "combat/party.hpp"

#include <gtest/gtest.h>

#include "combat/nicknames.hpp"
#include "gamedata/tables.hpp"
#include "support/combat_state.hpp"

using namespace quorrix;
using namespace quorrix::testing;

namespace {

constexpr EntityId kMob = 7000;

PartyRow member(std::string name, ClassId class_id = kNoClass, std::uint16_t server = 1001) {
  PartyRow r;
  r.name = std::move(name);
  r.class_id = class_id;
  r.server_id = server;
  return r;
}
std::vector<PartyRow> party(std::initializer_list<const char*> names) {
  std::vector<PartyRow> rows;
  for (const char* n : names) rows.push_back(member(n));
  return rows;
}

struct Watched {
  DataStorage s;
  int hook_runs = 0;
  bool targets_seen_by_hook = false;
  Watched() {
    // The hook keeps a pointer to this object, so a Watched must stay where it was built. It reads
    // the targets itself, which shows both that they are still there and that no lock is held.
    s.set_reset_hook([this] {
      ++hook_runs;
      targets_seen_by_hook = !s.read()->targets.empty();  // would block if a lock were held
    });
    deal(s, 1001, kMob, 100);
  }
};

// A party ends when it shrinks from several members to one, or when a complete roster lacks the
// local player. An incomplete one proves no absence, and " Me " still matches "Me".
TEST(PartyRoster, EndOfPartyRunsTheHookThenClears) {
  struct Case {
    const char* what;
    std::vector<PartyRow> second;
    bool complete;
    bool ends;
    // Stands last so that the cases which start from the usual four members can leave it out.
    std::vector<PartyRow> first = party({"Me", "Bo", "Cyd", "Dee"});
  } cases[] = {
      {"shrinks to one", party({"Ann"}), true, true},
      {"local player missing", party({"Bo", "Cyd", "Dee"}), true, true},
      {"local player missing, incomplete", party({"Bo", "Cyd", "Dee"}), false, false},
      {"local player still in", party({" Me ", "Cyd"}), true, false},
      {"a party of one was no party", party({"Bo"}), true, false, party({"Ann"})},
  };
  for (const auto& c : cases) {
    Watched w;
    w.s.write()->local_player_nickname = "Me";
    update_party_roster(w.s, c.first, true);
    update_party_roster(w.s, c.second, c.complete);
    auto d = w.s.read();
    EXPECT_EQ(w.hook_runs, c.ends ? 1 : 0) << c.what;
    EXPECT_EQ(w.s.reset_flag.load(), c.ends) << c.what;
    EXPECT_EQ(d->targets.empty(), c.ends) << c.what;
    if (c.ends) {
      EXPECT_TRUE(w.targets_seen_by_hook) << c.what;
      EXPECT_TRUE(d->party_rows.empty()) << c.what;
    } else {
      EXPECT_FALSE(d->party_rows.empty()) << c.what;
    }
  }
}

TEST(PartyRoster, FirstRosterAndIncompleteUpdates) {
  Watched w;
  update_party_roster(w.s, party({"Ann"}), true);
  EXPECT_EQ(w.hook_runs, 0);
  // An empty roster must not pass for the end of the party or remove Ann's row.
  update_party_roster(w.s, {}, true);  // ignored, not even the time
  update_party_roster(w.s, party({"Bo", "Cyd"}), true);
  auto rows = party({"Cyd"});
  rows[0].level = 60;
  // An incomplete roster only updates: Cyd gets the level and Bo stays, making two rows. The
  // complete one before it replaced everything, so Ann is gone.
  update_party_roster(w.s, rows, false);
  auto d = w.s.read();
  EXPECT_EQ(d->party_rows.size(), 2u);
  EXPECT_EQ(d->party_rows.at("Cyd").level, 60);
  EXPECT_FALSE(d->party_rows.contains("Ann"));
  EXPECT_EQ(w.hook_runs, 0);
}

TEST(MapAndDungeon, DungeonRule) {
  // The cases below rest on these map facts, so the test stops here if the tables say otherwise.
  ASSERT_FALSE(is_overworld_map(650'000));
  ASSERT_FALSE(is_overworld_map(123));
  ASSERT_TRUE(is_overworld_map(1));
  // 650,000 is a dungeon by its number alone. 123 counts only if that same number was announced,
  // so 124 does not help, and overworld map 1 stays 0 even when announced. 600,000 still belongs
  // to the range and 700,000 no longer does.
  struct Case { std::uint32_t map; std::int32_t announced; std::int32_t dungeon; } cases[] = {
      {650'000, 0, 650'000}, {123, 0, 0}, {123, 123, 123}, {123, 124, 0}, {1, 1, 0}, {600'000, 0, 600'000}, {700'000, 0, 0}};
  for (const auto& c : cases) {
    DataStorage s;
    announce_dungeon(s, c.announced);
    set_map(s, c.map);
    EXPECT_EQ(s.read()->dungeon_id, c.dungeon) << c.map << " " << c.announced;
  }
}

TEST(MapAndDungeon, PartyEndRecomputesFromTheMapAlone) {
  for (auto [map, dungeon] : {std::pair{650'000u, 650'000}, std::pair{123u, 0}}) {
    DataStorage s;
    announce_dungeon(s, 123);
    set_map(s, map);
    update_party_roster(s, party({"Ann", "Bo"}), true);
    // Going from two members to one ends the party and drops the announcement of 123. Map 123
    // depended on it and falls back to 0, while 650,000 keeps its dungeon.
    update_party_roster(s, party({"Ann"}), true);
    EXPECT_EQ(s.read()->dungeon_id, dungeon) << map;
    EXPECT_EQ(s.read()->pending_dungeon_id, 0) << map;
  }
}

// Unnamed players of class 0 (kGladiatorSkill) with `distinct[i]` different skills each.
void unnamed_gladiators(DataStorage& s, std::initializer_list<int> distinct) {
  EntityId id = 2001;
  for (int n : distinct) {
    // One hit per skill number: {9, 3} gives 2001 nine different skills and 2002 three.
    for (int k = 0; k < n; ++k) deal(s, id, kMob, 10, kGladiatorSkill + static_cast<std::uint32_t>(k));
    ++id;
  }
}

TEST(RosterByClass, NamesTheOneUnnamedPlayerOfAClass) {
  // A row names a player only if it is the one member of its class, and the player must stand out:
  // nine skills against three are enough, nine against four are not. With more players than
  // members nobody is named, even at nine against one.
  struct Case { const char* what; std::vector<PartyRow> rows; std::initializer_list<int> players; std::optional<std::string> name_of_2001; } cases[] = {
      {"two members of one class name nobody", {member("Ann", 0), member("Bo", 0)}, {9}, std::nullopt},
      {"9 against 3 names the first", {member("Ann", 0), member("Bo", 5)}, {9, 3}, "Ann"},
      {"9 against 4 names nobody", {member("Ann", 0), member("Bo", 5)}, {9, 4}, std::nullopt},
      {"three players against two members", {member("Ann", 0), member("Bo", 5)}, {9, 1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    DataStorage s;
    unnamed_gladiators(s, c.players);
    update_party_roster(s, c.rows, true);
    EXPECT_EQ(nickname_of(s, 2001), c.name_of_2001) << c.what;
  }
}

}  // namespace
