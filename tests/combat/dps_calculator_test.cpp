// The calculator's cache, invalidations, resets and class memory.
#include "dps/dps_calculator.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "combat/nicknames.hpp"
#include "support/meter_scenario.hpp"

namespace quorrix {
namespace {

using testing::apply_scenario;
using testing::record_hit;
using testing::scenario;

// The calculator is driven through compute_snapshot, and target_copies() tells whether it did real
// work: the count stands still when the cached answer is returned and rises by one when the target
// table is read again. A change of mode, window, local player, damage or names, or the storage's
// reset flag, makes the cached answer stale. Fight marks and the class memory live in the
// calculator beside the cache; a reset drops the marks, while the class memory outlives
// reset_calculator.
constexpr const char* kTwoPlayers = R"({"nicknames": {"100": "Aria", "101": "Brin"},
    "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 300},
             {"t": 1500, "actor": 101, "target": 9001, "skill": 11010000, "dmg": 100}]})";

struct Meter {
  // Members are built in the order they are declared, so the world must stay above calc, whose
  // constructor takes the world's storage, skills and npcs.
  testing::MeterWorld world;
  DpsCalculator calc;
  explicit Meter(const char* json) : world(scenario(json)), calc(world.storage, world.skills, world.npcs, nullptr) {}
};

TEST(DpsCalculator, FirstComputationOnEmptyState) {
  Meter m("{}");
  const DpsSnapshot s = m.calc.compute_snapshot();
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(s.target_id, 0);
  // -1 means the current HP is not known, which keeps it apart from 0 for a killed target.
  EXPECT_EQ(s.target_current_hp, -1);
  EXPECT_EQ(s.target_mode, "bossTargets");
  EXPECT_EQ(s, empty_snapshot());
}

TEST(DpsCalculator, CacheAnswersUntilSomethingChanges) {
  Meter m(kTwoPlayers);
  m.calc.set_target_mode("mostDamage");
  const DpsSnapshot first = m.calc.compute_snapshot();
  // The count is read after the first computation, so the copy that filled the cache is already in
  // it.
  const auto copies = m.calc.target_copies();
  EXPECT_EQ(m.calc.compute_snapshot(), first);
  EXPECT_EQ(m.calc.target_copies(), copies) << "a cached answer copies no table";

  m.calc.set_target_mode("mostDamage");
  // The window was never changed in this meter, so setting the default is no change and must not
  // cost a recomputation.
  m.calc.set_all_targets_window(DpsCalculator::kDefaultAllTargetsWindowMs);
  m.calc.compute_snapshot();
  EXPECT_EQ(m.calc.target_copies(), copies) << "same mode and window keep the cache";

  // The steps run in this order on one meter, each starting from the cache the step before it
  // filled. The change of local player to 101 needs the earlier step that set 100.
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"another mode", [&] { m.calc.set_target_mode("mostRecent"); }},
      {"another window", [&] { m.calc.set_all_targets_window(30'000); }},
      {"a damage event", [&] { record_hit(*m.world.storage, 1600, 100, 9001, 14010000, 1); }},
      {"the local player becomes known", [&] { m.world.storage->write()->local_player_id = 100; }},
      {"the local player changes", [&] { m.world.storage->write()->local_player_id = 101; }},
      {"the storage's reset flag", [&] { m.world.storage->reset_flag = true; }},
  };
  for (const auto& step : steps) {
    // Taking the count anew for each step keeps earlier recomputations out of the comparison;
    // exactly one copy is expected, not at least one.
    const auto before = m.calc.target_copies();
    step.change();
    m.calc.compute_snapshot();
    EXPECT_EQ(m.calc.target_copies(), before + 1) << step.what;
  }
}

// A name that comes, changes or goes with no damage after it shows at the next
// computation: the meter would otherwise keep a stale name until the next hit,
// and after the last hit of a fight for good. The names' counter keys the cache
// beside the damage counter.
TEST(DpsCalculator, NameChangesWithoutDamageShowAtTheNextComputation) {
  Meter m(kTwoPlayers);
  m.calc.set_target_mode("mostDamage");
  const DpsSnapshot first = m.calc.compute_snapshot();
  ASSERT_EQ(first.rows.at(100).nickname, "Aria");
  // Held against the counter at the end, this shows that the new names came through without help
  // from the damage counter.
  const auto damage = m.world.storage->damage_generation.load();
  // Each step builds on the last. After the identities are cleared a row shows its id as its name,
  // and since only 101 is named again, 100 still reads "100" at the end.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string aria, brin;  // the names the rows show after the change
  } steps[] = {
      {"the same nickname again", [&] { register_player_name(*m.world.storage, 100, "Aria"); }, "Aria", "Brin"},
      {"a nickname changes", [&] { register_named_player(*m.world.storage, 100, "Aurelia"); }, "Aurelia", "Brin"},
      {"the identities are cleared", [&] { clear_identities(*m.world.storage); }, "100", "101"},
      {"a name comes back", [&] { register_player_name(*m.world.storage, 101, "Brin"); }, "100", "Brin"},
  };
  for (const auto& step : steps) {
    const auto before = m.calc.target_copies();
    step.change();
    const DpsSnapshot s = m.calc.compute_snapshot();
    // Only the first step leaves both names as they were, so it alone must be answered from the
    // cache. The last step has Brin back but not Aria, and counts as a change.
    const bool same = step.aria == "Aria" && step.brin == "Brin";
    EXPECT_EQ(m.calc.target_copies(), before + (same ? 0 : 1)) << step.what;
    EXPECT_EQ(s.rows.at(100).nickname, step.aria) << step.what;
    EXPECT_EQ(s.rows.at(101).nickname, step.brin) << step.what;
  }
  EXPECT_EQ(m.world.storage->damage_generation.load(), damage) << "no step was a damage event";
}

// The window is held between 10,000 and 900,000 ms, both ends included; values outside move to the
// nearer end and are not refused.
TEST(DpsCalculator, WindowIsClamped) {
  Meter m("{}");
  struct Case {
    std::int64_t given, stored;
  } cases[] = {{5'000, 10'000}, {1'000'000, 900'000}, {10'000, 10'000}, {900'000, 900'000}, {45'000, 45'000}};
  for (const auto& c : cases) {
    m.calc.set_all_targets_window(c.given);
    EXPECT_EQ(m.calc.all_targets_window(), c.stored) << c.given;
  }
}

TEST(DpsCalculator, ResetFlagDropsCacheAndMarks) {
  Meter m(kTwoPlayers);
  m.calc.mark_fights_saved();
  // A mark is the time of the target's last hit, here the second one at 1500.
  ASSERT_EQ(m.calc.saved_fight_marks().at(9001), 1500);
  m.calc.compute_snapshot();
  // Setting the flag does nothing by itself: the next computation acts on it, drops the marks and
  // lowers the flag again.
  m.world.storage->reset_flag = true;
  m.calc.compute_snapshot();
  EXPECT_FALSE(m.world.storage->reset_flag.load());
  EXPECT_TRUE(m.calc.saved_fight_marks().empty());
}

// With no targets in the storage the call has nothing to mark, and it must not wipe the marks
// already there.
TEST(DpsCalculator, MarkFightsSavedOnEmptyTableKeepsMarks) {
  Meter m("{}");
  m.calc.saved_fight_marks()[5] = 77;
  m.calc.mark_fights_saved();
  EXPECT_EQ(m.calc.saved_fight_marks().at(5), 77);
}

TEST(DpsCalculator, TargetWithoutDamageKeepsPreviousRows) {
  Meter m(R"({"local": 100, "nicknames": {"100": "Aria"}, "mobs": {"9001": 2000002}, "npcs": {"2000002": {"name": "Imp"}},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 300},
               {"t": 2000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 300}]})");
  m.calc.set_target_mode("mostDamage");
  const DpsSnapshot shown = m.calc.compute_snapshot();
  ASSERT_EQ(shown.target_total_damage, 600);
  // The Imp is no dummy, so this mode finds no target. The target fields then describe the empty
  // choice, while rows, detail ids and battle time stay as last shown.
  m.calc.set_target_mode("trainTargets");
  const DpsSnapshot s = m.calc.compute_snapshot();
  EXPECT_EQ(s.target_mode, "trainTargets");
  EXPECT_EQ(s.target_name, "Train");
  EXPECT_EQ(s.target_id, 0);
  EXPECT_EQ(s.target_total_damage, 0);
  EXPECT_EQ(s.rows, shown.rows);
  EXPECT_EQ(s.detail_target_ids, shown.detail_target_ids);
  EXPECT_EQ(s.battle_time, shown.battle_time);
}

// The reset empties the marks, the storage's targets and the published target, but keeps the
// user's mode and window and the remembered classes.
TEST(DpsCalculator, ResetKeepsModeWindowAndClassMemory) {
  Meter m(kTwoPlayers);
  m.calc.set_target_mode("mostDamage");
  m.calc.set_all_targets_window(50'000);
  m.calc.compute_snapshot();
  m.calc.saved_fight_marks()[9001] = 1;
  m.calc.reset_calculator(true);
  EXPECT_EQ(m.calc.target_mode(), TargetMode::MostDamage);
  EXPECT_EQ(m.calc.all_targets_window(), 50'000);
  EXPECT_EQ(m.calc.class_memory().at("aria"), "궁성");
  EXPECT_TRUE(m.calc.saved_fight_marks().empty());
  EXPECT_TRUE(m.world.storage->snapshot_targets().empty());
  EXPECT_EQ(m.world.storage->read()->published_target, 0u);

  // After the reset a hit without a class skill still shows the remembered class.
  record_hit(*m.world.storage, 5000, 100, 9002, 2000, 10);
  // Skill 2000 gives no class, so 궁성 has to come from the memory, which is looked up by name and
  // not by id.
  const DpsSnapshot s = m.calc.compute_snapshot();
  EXPECT_EQ(s.rows.at(100).job, "궁성");
}

// Names are trimmed and lowercased before they become keys, so "  ARIA " is stored as "aria". A
// name made only of digits, the form an unnamed row shows, leaves no entry.
TEST(DpsCalculator, ClassMemoryKeys) {
  Meter m(R"({"nicknames": {"100": "  ARIA ", "101": "12345"},
      "hits": [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 3},
               {"t": 1000, "actor": 101, "target": 9001, "skill": 14010000, "dmg": 3}]})");
  m.calc.set_target_mode("mostDamage");
  m.calc.compute_snapshot();
  EXPECT_EQ(m.calc.class_memory(), (ClassMemory{{"aria", "궁성"}}));
  // The lookup treats the name the same way, so callers can pass it as displayed.
  EXPECT_EQ(remembered_class(m.calc.class_memory(), "Aria"), "궁성");
  EXPECT_EQ(remembered_class(m.calc.class_memory(), "12345"), std::nullopt);
}

// What the memory holds for a name that never showed a class gives no class.
TEST(DpsCalculator, RememberedClassOnlyForAKnownClass) {
  const ClassMemory memory{{"aria", "궁성"}, {"bram", "Unknown"}, {"cole", ""}};
  // A stored "Unknown" and a name that was never stored give the same answer, so a caller needs
  // just one check.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" ARIA", "궁성"}, {"bram", std::nullopt}, {"cole", std::nullopt}, {"dana", std::nullopt}};
  for (const auto& [name, want] : cases) EXPECT_EQ(remembered_class(memory, name), want) << name;
}

}  // namespace
}  // namespace quorrix
