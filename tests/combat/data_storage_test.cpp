/*
 * Checks how DataStorage answers when empty, what its two clearing calls remove, how the reset
 * hook runs, and which data its copying calls hand out. The clearing tests fill a storage, run one
 * clear and compare every listed field with a shared table of expectations. The copy tests change
 * the storage after copying, or seed entities of different kinds, to show what a copy holds and
 * leaves out.
 */
#include "combat/data_storage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "combat/damage_recording.hpp"
#include "combat/entity_state.hpp"
#include "support/damage_events.hpp"

using namespace quorrix;
using quorrix::testing::hit;

namespace {

// One entry in every table, every flag and counter set.
void fill_everything(StorageData& d) {
  // A new StorageData field needs an entry here as well as in clear_matrix(). Left empty, it would
  // fail the check where it should survive a clear, and pass without proving anything where it
  // should be removed.
  d.targets[1] = TargetRecord::fresh(1, 10);
  d.actor_classes[2] = 0;
  d.nicknames[2] = "Aria";
  d.pending_names[3] = "Bo";
  d.bound_names[4] = "Cy";
  d.summon_owners[5] = 2;
  d.mob_codes[1] = 2000001;
  // A default row is enough, because the matrix looks at whether the table has entries and not at
  // their contents.
  d.heal_records[2][SkillKey{17050000, 0}] = HealRow{};
  d.max_hp[1] = 1000;
  d.current_hp[1] = 500;
  d.players.insert(2);
  d.named_players.insert(2);
  d.confirmed_summons.insert(5);
  d.marked_summons.insert(5);
  d.small_entity_ids.insert(7);
  d.party_rows["Aria"] = PartyRow{.name = "Aria"};
  d.power_scalars[2].insert(5000);
  d.player_hit_targets.insert(1);
  d.killed_in_combat.insert(1);
  d.muted_summons.insert(5);
  d.boss_entities.insert(1);
  d.dummy_entities.insert(9);
  d.one_hp_entities.insert(1);
  d.hp_restored_entities.insert(1);
  // The key pairs dummy 9 with player 2, matching the ids used in the tables above.
  d.pending_dummy_dots[{9, 2}].push_back(DamageEvent{});
  d.nickname_servers["Aria"] = 1001;
  d.local_player_id = 2;
  d.map_id = 123;
  d.dungeon_id = 610011;
  d.boss_engaged = true;
  d.published_target = 1;
}

// One row of the clearing table. The predicate returns true while the field still holds data, and
// the two flags say which clear must remove it.
struct FieldCase {
  const char* field;
  std::function<bool(const StorageData&)> kept;
  bool cleared_by_zone;   // clear_combat_data
  bool cleared_by_reset;  // clear_combat_data_for_reset
};

const std::vector<FieldCase>& clear_matrix() {
  // The rows form three groups: removed by both clears, removed by the reset alone, and kept by
  // both. Whatever a zone clear removes, a reset removes too; the reset additionally forgets
  // dummies, actor classes, players and power scalars. Names, summon links and mob codes survive
  // both.
  static const std::vector<FieldCase> cases = {
      {"targets", [](auto& d) { return !d.targets.empty(); }, true, true},
      {"pending_dummy_dots", [](auto& d) { return !d.pending_dummy_dots.empty(); }, true, true},
      {"player_hit_targets", [](auto& d) { return !d.player_hit_targets.empty(); }, true, true},
      {"killed_in_combat", [](auto& d) { return !d.killed_in_combat.empty(); }, true, true},
      {"max_hp", [](auto& d) { return !d.max_hp.empty(); }, true, true},
      {"current_hp", [](auto& d) { return !d.current_hp.empty(); }, true, true},
      {"one_hp_entities", [](auto& d) { return !d.one_hp_entities.empty(); }, true, true},
      {"hp_restored_entities", [](auto& d) { return !d.hp_restored_entities.empty(); }, true, true},
      {"heal_records", [](auto& d) { return !d.heal_records.empty(); }, true, true},
      {"boss_engaged", [](auto& d) { return d.boss_engaged; }, true, true},
      {"published_target", [](auto& d) { return d.published_target != 0; }, true, true},
      {"dummy_entities", [](auto& d) { return !d.dummy_entities.empty(); }, false, true},
      {"actor_classes", [](auto& d) { return !d.actor_classes.empty(); }, false, true},
      {"players", [](auto& d) { return !d.players.empty(); }, false, true},
      {"power_scalars", [](auto& d) { return !d.power_scalars.empty(); }, false, true},
      {"nicknames", [](auto& d) { return !d.nicknames.empty(); }, false, false},
      {"pending_names", [](auto& d) { return !d.pending_names.empty(); }, false, false},
      {"bound_names", [](auto& d) { return !d.bound_names.empty(); }, false, false},
      {"summon_owners", [](auto& d) { return !d.summon_owners.empty(); }, false, false},
      {"mob_codes", [](auto& d) { return !d.mob_codes.empty(); }, false, false},
      {"named_players", [](auto& d) { return !d.named_players.empty(); }, false, false},
      {"confirmed_summons", [](auto& d) { return !d.confirmed_summons.empty(); }, false, false},
      {"marked_summons", [](auto& d) { return !d.marked_summons.empty(); }, false, false},
      {"small_entity_ids", [](auto& d) { return !d.small_entity_ids.empty(); }, false, false},
      {"party_rows", [](auto& d) { return !d.party_rows.empty(); }, false, false},
      {"muted_summons", [](auto& d) { return !d.muted_summons.empty(); }, false, false},
      {"boss_entities", [](auto& d) { return !d.boss_entities.empty(); }, false, false},
      {"nickname_servers", [](auto& d) { return !d.nickname_servers.empty(); }, false, false},
      {"local_player_id", [](auto& d) { return d.local_player_id.has_value(); }, false, false},
      {"map_id", [](auto& d) { return d.map_id.has_value(); }, false, false},
      {"dungeon_id", [](auto& d) { return d.dungeon_id != 0; }, false, false},
  };
  return cases;
}

// Takes the clear as a pointer to member function and the matching flag as a pointer to data
// member, so one loop serves both tests.
void expect_matrix(void (DataStorage::*clear)(), bool FieldCase::*cleared, const char* which) {
  DataStorage storage;
  // The write handle is a temporary that ends with this statement, before the clear works on the
  // same storage.
  fill_everything(*storage.write());
  (storage.*clear)();
  auto d = storage.read();
  for (const auto& c : clear_matrix()) {
    // A field must be kept exactly when its flag is false. For dummy_entities the zone clear
    // expects data to remain, while the reset clear expects none.
    EXPECT_EQ(c.kept(*d), !(c.*cleared)) << which << " on " << c.field;
  }
}

}  // namespace

TEST(DataStorage, FreshStorageAnswersAbsent) {
  DataStorage storage;
  EXPECT_FALSE(storage.max_hp_of(7));
  EXPECT_FALSE(storage.current_hp_of(7));
  EXPECT_FALSE(storage.was_killed_in_combat(7));
  EXPECT_TRUE(storage.snapshot_targets().empty());
  EXPECT_EQ(storage.damage_generation.load(), 0u);
  EXPECT_FALSE(storage.reset_flag.load());
  // The lowest 64-bit value stands for no damage yet, so it can't be mistaken for a real time such
  // as 0.
  EXPECT_EQ(storage.last_damage_ms.load(), std::numeric_limits<std::int64_t>::min());
  // The roster pointer is set even in a fresh storage. ASSERT ends the test here on null, before
  // the next line dereferences it.
  ASSERT_TRUE(storage.supporter_roster());
  EXPECT_TRUE(storage.supporter_roster()->keys.empty());
}

TEST(DataStorage, ZoneClearMatrix) {
  expect_matrix(&DataStorage::clear_combat_data, &FieldCase::cleared_by_zone, "zone clear");
}

TEST(DataStorage, ResetClearMatrix) {
  expect_matrix(&DataStorage::clear_combat_data_for_reset, &FieldCase::cleared_by_reset, "reset clear");
}

TEST(DataStorage, ResetHookKeepsOnlyTheLastAndRunsUnlocked) {
  DataStorage storage;
  storage.run_reset_hook();  // no hook: nothing happens
  std::vector<std::string> calls;
  storage.set_reset_hook([&] { calls.push_back("first"); });
  // Replaces the first hook instead of chaining to it. Registering runs nothing, so "first" never
  // reaches the list.
  storage.set_reset_hook([&] {
    // The hook reads and writes the storage: it must run with no lock held.
    calls.push_back("second:" + std::to_string(storage.read()->targets.size()));
    storage.write()->map_id = 5;
  });
  storage.run_reset_hook();
  // A single entry shows that the hook ran once, and the 0 is the number of targets it saw in the
  // untouched storage.
  EXPECT_EQ(calls, std::vector<std::string>{"second:0"});
  EXPECT_EQ(storage.read()->map_id, 5u);
}

TEST(DataStorage, CopiesDoNotFollowLaterHits) {
  DataStorage storage;
  record_damage_event(storage, hit(1001, 50).damage(100));
  // Both copies are taken between the two hits, so they must stay at 100 damage with one hit time,
  // while a copy made afterwards shows 100 + 250 = 350.
  auto copy = storage.snapshot_targets();
  auto one = storage.target_record_of(50);
  record_damage_event(storage, hit(1001, 50).damage(250));
  ASSERT_TRUE(one);
  EXPECT_EQ(copy.at(50).total_damage, 100);
  EXPECT_EQ(copy.at(50).actors.at(1001).skills.begin()->second.hit_times.size(), 1u);
  EXPECT_EQ(one->total_damage, 100);
  EXPECT_EQ(storage.copy_target_record(50)->total_damage, 350);
  // Entity 51 was never hit, so the lookup reports absence instead of an empty record.
  EXPECT_FALSE(storage.target_record_of(51));
}

TEST(DataStorage, HealCopyLeavesOutPlainMobs) {
  DataStorage storage;
  {
    auto d = storage.write();
    for (EntityId e : {10u, 11u, 12u, 13u}) d->heal_records[e][SkillKey{1, 0}] = HealRow{};
    // Entity 10 gets a code and nothing more, which makes it the plain mob to leave out. Entities
    // 11 to 13 each add one fact that keeps them in: an owner, player status or a nickname.
    for (EntityId e : {10u, 11u, 12u, 13u}) d->mob_codes[e] = 2000001;
    d->summon_owners[11] = 1;   // a summon
    d->players.insert(12);      // a player
    d->nicknames[13] = "Named"; // named
    d->heal_records[14][SkillKey{1, 0}] = HealRow{};  // no NPC code
  }
  auto heals = storage.collect_heal_records();
  EXPECT_FALSE(heals.contains(10));
  // Entity 14 stays although nothing else is known about it: without a code it doesn't count as a
  // mob.
  for (EntityId e : {11u, 12u, 13u, 14u}) EXPECT_TRUE(heals.contains(e)) << e;
}
