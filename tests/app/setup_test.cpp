// Start-up: the settings read at start, the game data search, and where the
// overlay comes back.
#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/headless/headless_host.hpp"
#include "app/setup.hpp"
#include "base/logger.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorrix::app;
using quorrix::config::SettingsStore;
using Opt = std::optional<std::string>;

// A window setting is stored as text and read leniently: surrounding blanks go, including the
// no-break space U+00A0 and the ideographic space U+3000, and a leading plus is allowed. A whole
// number is then clamped to 10000..900000, so "5000" and even "-5" give 10000. Text that is no
// whole number, or that overflows 64 bits, gives no value instead of a bound.
TEST(StartUpSettings, AllTargetsWindowIsTrimmedParsedAndClamped) {
  struct Case {
    Opt value;
    std::optional<std::int64_t> window;
  } cases[] = {{"5000", 10000},   {"1000000", 900000}, {" 60000 ", 60000}, {"-5", 10000},
               {"+30000", 30000}, {"abc", {}},         {"", {}},           {std::nullopt, {}},
               {"+", {}},         {"1 2", {}},         {"99999999999999999999", {}}, {"\u00a060000\u3000", 60000}};
  for (const auto& c : cases) EXPECT_EQ(all_targets_window_of(c.value), c.window) << c.value.value_or("<absent>");
}

// Zero is a valid monitor number, so "none" has to be an empty optional and not 0. "-1" must not
// wrap round to a huge unsigned value, and 18446744073709551616 is 2^64, one more than the type
// holds; both give none, as "off" does.
TEST(StartUpSettings, DetailsMonitorNamesAMonitorOrNone) {
  struct Case {
    Opt value;
    std::optional<std::uint64_t> monitor;
  } cases[] = {{"off", {}}, {"Off", {}}, {"", {}},  {"-1", {}}, {"x", {}},  {" 2 ", 2},
               {"+2", 2},   {"0", 0},    {"18446744073709551616", {}}, {std::nullopt, {}}};
  for (const auto& c : cases) EXPECT_EQ(details_monitor_of(c.value), c.monitor) << c.value.value_or("<absent>");
}

// Stricter than the two settings above: a blank makes an axis invalid, and one bad or absent axis
// discards both. -9999 is the lowest value accepted, and 2147483648 is one more than a 32-bit
// coordinate holds.
TEST(StartUpSettings, OverlayPositionNeedsBothAxesInRangeWithoutBlanks) {
  qxtest::TempDir dir;
  struct Case {
    Opt x, y;
    std::optional<PhysicalPosition> position;
  } cases[] = {{"10", "20", PhysicalPosition{10, 20}}, {"-9999", "+5", PhysicalPosition{-9999, 5}},
               {"-10000", "0", {}},                    {"0", "-10000", {}},
               {" 10", "20", {}},                      {"10", std::nullopt, {}},
               {"2147483648", "0", {}}};
  for (const auto& c : cases) {
    auto store = SettingsStore::load(dir.path(), [](std::function<void()>) {});
    // Every round loads from the same folder, so clearing keeps a value of an earlier round from
    // filling in an axis that this case leaves out.
    store->clear();
    if (c.x) store->set("window.x", *c.x);
    if (c.y) store->set("window.y", *c.y);
    EXPECT_EQ(saved_overlay_position(*store), c.position) << c.x.value_or("-") << "," << c.y.value_or("-");
  }
}

// Right and bottom edges are exclusive: "b" covers x 1920..3199 and y 0..1023 before growing, its
// size taken in pixels without the 1.25 scale. (1920, 1024) is off although "a" is 1080 high,
// because x 1920 is already past the last column of "a".
TEST(StartUpSettings, APointIsOnTheDesktopInsideAMonitorGrown64PixelsLeftAndUp) {
  std::vector<Monitor> monitors = {{"a", {0, 0}, {1920, 1080}, 1.0}, {"b", {1920, 0}, {1280, 1024}, 1.25}};
  struct Case {
    std::int32_t x, y;
    bool on;
  } cases[] = {{0, 0, true},      {-64, -64, true},  {-65, 0, false},   {0, -65, false},  {1919, 1079, true},
               {3199, 1023, true}, {3200, 0, false}, {1920, 1024, false}, {-50, 10, true}, {-70, 10, false}};
  for (const auto& c : cases) EXPECT_EQ(point_on_desktop(monitors, c.x, c.y), c.on) << c.x << "," << c.y;
  EXPECT_FALSE(point_on_desktop({}, 0, 0));
}

// A folder qualifies only by having i18n/skills in it. The first candidate exists but lacks
// skills, so the search goes on to the third; once the first has skills too, it wins, since the
// order decides and not the number of matches.
TEST(GameDataSearch, TakesTheFirstCandidateThatHoldsSkillNames) {
  qxtest::TempDir dir;
  auto res = dir / "bin";
  std::filesystem::create_directories(res / "data" / "i18n");  // no skills: not a game data folder
  std::filesystem::create_directories(dir / "src" / "data" / "i18n" / "skills");
  auto candidates = game_data_candidates(res);
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_EQ(candidates[0], res / "data");
  EXPECT_EQ(candidates[1], res / "_up_" / "src" / "data");
  // Paths compare by their elements, not by the folder they reach, so the candidate has to keep
  // its ".." unresolved.
  EXPECT_EQ(candidates[2], res / ".." / "src" / "data");
  EXPECT_EQ(find_game_data_dir(candidates), res / ".." / "src" / "data");
  std::filesystem::create_directories(res / "data" / "i18n" / "skills");
  EXPECT_EQ(find_game_data_dir(candidates), res / "data");
}

// Setup in process over the headless host: where the overlay ends up for a
// saved position on a connected monitor and on one that is gone.
class OverlayRestore : public ::testing::Test {
 protected:
  // Saves the position in a scope of its own, so the store is gone before setup_app() reads the
  // same folder. The window is copied out before the shut-down, which lets the tests look at it
  // after the host is destroyed.
  std::optional<HeadlessWindow> start_with(const std::string& x, const std::string& y) {
    {
      auto store = SettingsStore::load(dir_.path(), [](std::function<void()>) {});
      store->set("window.x", x);
      store->set("window.y", y);
      (void)store->flush();
    }
    HeadlessHost::Options options;
    options.app_data_dir = dir_.path();
    options.monitors = {{"a", {0, 0}, {1920, 1080}, 1.0}};
    HeadlessHost host(options);
    App app = App::create(host, build_app_context(), {});
    HostHooks hooks;
    hooks.setup = [&] { setup_app(app, {.game_data_dir = dir_ / "no-game-data"}); };
    host.start(app.context().windows, std::move(hooks));
    auto window = host.window("main");
    app.shutdown();
    return window;
  }
  qxtest::TempDir dir_;
};

TEST_F(OverlayRestore, ASavedPositionOnAConnectedMonitorIsRestored) {
  // 50 pixels left of the monitor is still within the 64-pixel margin, and the position comes back
  // as saved, not pulled in to 0.
  auto main = start_with("-50", "100");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->position, (PhysicalPosition{-50, 100}));
  EXPECT_TRUE(main->always_on_top);
}

TEST_F(OverlayRestore, APositionOnAMonitorThatIsGoneKeepsTheDefaultPlacementAndIsLogged) {
  quorrix::logging::LogCapture log;
  // 2500 is a valid coordinate, so it passes the parsing; it is refused because the only monitor
  // ends at x 1919.
  auto main = start_with("2500", "100");
  ASSERT_TRUE(main);
  // The first place on the 1920x1080 monitor: 64 px in, a quarter down.
  EXPECT_EQ(main->position, (PhysicalPosition{64, 270}));
  EXPECT_TRUE(log.contains(quorrix::logging::Level::Info, "main window: saved position 2500,100 is off-desktop; ignoring"));
}

TEST_F(OverlayRestore, SetupStoresTheStateWithTheSettingsApplied) {
  {
    auto store = SettingsStore::load(dir_.path(), [](std::function<void()>) {});
    store->set("dpsMeter.allTargetsWindowMs", "5000");
    store->set("dpsMeter.autoDetectDevice", "false");
    store->set("dpsMeter.manualDevice", " eth1 ");
    (void)store->flush();
  }
  HeadlessHost::Options options;
  options.app_data_dir = dir_.path();
  HeadlessHost host(options);
  App app = App::create(host, build_app_context(), {});
  // The state is null until the setup hook has run inside start().
  EXPECT_EQ(app.state(), nullptr);
  HostHooks hooks;
  hooks.setup = [&] { setup_app(app, {.game_data_dir = dir_ / "none"}); };
  host.start(app.context().windows, std::move(hooks));
  auto state = app.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data_dir, dir_.path());
  EXPECT_FALSE(state->game_data_dir);
  EXPECT_EQ(state->calculator->lock()->all_targets_window(), 10000);
  EXPECT_EQ(state->port_detector->manual_device(), "eth1");
  // The test did not write this key; start-up itself stores it.
  EXPECT_EQ(state->settings->get("dpsMeter.kwinRuleAdded"), "true");
  EXPECT_FALSE(state->capture_suspended->load());
  app.shutdown();
}

}  // namespace
