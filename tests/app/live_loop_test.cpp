// The 500 ms UI loop and the 30 s history pass on a clock the test moves:
// when ticks come, what they emit, auto-hide, window geometry, what the
// windows are told of the game window, the capture status and the history,
// and when fights reach the history.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/app_state.hpp"
#include "app/commands/dispatch.hpp"
#include "app/fight_saving.hpp"
#include "app/headless/headless_host.hpp"
#include "app/loop_clock.hpp"
#include "app/setup.hpp"
#include "app/tick_loop.hpp"
#include "base/text.hpp"
#include "pipeline/game_window.hpp"
#include "combat/combat_sink.hpp"
#include "decode/stream_processor.hpp"
#include "base/logger.hpp"
#include "support/live_app.hpp"

namespace {

using namespace quorrix::app;
using ms = std::chrono::milliseconds;
using quorrix::logging::Level;
using qxtest::LiveApp;
using qxtest::LiveAppOptions;
using qxtest::window_spec;

TEST(TickLoop, TicksStayOnTheGridAndMissedTicksAreDropped) {
  LiveApp live;
  live.tick_to(500);
  live.tick_to(1000);
  EXPECT_EQ(live.times_of("dps-update"), (std::vector<std::int64_t>{0, 500, 1000}));

  // Late: nothing fired for 1.2 s, then one tick at once, then the grid again.
  live.tick_to(2200);
  live.tick_to(2499);
  live.tick_to(2500);
  EXPECT_EQ(live.times_of("dps-update"), (std::vector<std::int64_t>{0, 500, 1000, 2200, 2500}));

  // A tick whose snapshot waits 1.2 s for the calculator: reported as slow,
  // followed by one late tick at once and then the grid.
  quorrix::logging::LogCapture log;
  {
    auto busy = live.state().calculator->lock();
    live.clock->set_now(ms(3000));
    live.clock->fire_due();
    live.clock->set_now(ms(4200));
  }
  live.clock->wait_pending(2);
  live.tick_to(4500);
  EXPECT_EQ(live.times_of("dps-update"), (std::vector<std::int64_t>{0, 500, 1000, 2200, 2500, 4200, 4200, 4500}));
  bool slow = false;
  for (const auto& e : log.events())
    slow |= e.level == Level::Warn && e.message.starts_with("Slow: lock=") && e.message.ends_with("emit=0ms total=1200ms gen=0");
  EXPECT_TRUE(slow);
  EXPECT_TRUE(live.times_of("ping-update").empty());  // no ping known yet
}

TEST(TickLoop, AutoHideOnlyForExactlyTrueFromTheTwentyFirstTickOnTheThirdIdleTick) {
  struct Case {
    std::optional<std::string> setting;
    bool hides;
  };
  for (const auto& c : std::vector<Case>{{"true", true}, {"True", false}, {"1", false}, {std::nullopt, false}}) {
    LiveAppOptions options;
    if (c.setting) options.settings["dpsMeter.autoHideMeter"] = *c.setting;
    options.extra_windows = {window_spec("details", true)};  // the overlay is not focused
    LiveApp live(options);
    live.game_windows->foreground.reset();  // nor is the game

    live.run_ticks_to(22);
    EXPECT_FALSE(live.host().window("main")->minimized) << c.setting.value_or("absent");
    live.run_ticks_to(23);
    EXPECT_EQ(live.host().window("main")->minimized, c.hides) << c.setting.value_or("absent");
    if (!c.hides) continue;
    EXPECT_FALSE(live.host().window("main")->always_on_top);

    // The game comes to the front: the overlay is back, on top, not focused.
    live.game_windows->foreground = 0;
    live.run_ticks_to(24);
    auto main = *live.host().window("main");
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.always_on_top);
    EXPECT_FALSE(main.focused);
    EXPECT_EQ(live.times_of("force-resize"), (std::vector<std::int64_t>{23 * 500}));

    // Focus on the overlay between idle ticks starts the count again.
    live.game_windows->foreground.reset();
    live.run_ticks_to(26);
    (void)live.host().focus("main");
    live.run_ticks_to(27);
    (void)live.host().focus("details");
    live.run_ticks_to(29);
    EXPECT_FALSE(live.host().window("main")->minimized);
    live.run_ticks_to(30);
    EXPECT_TRUE(live.host().window("main")->minimized);
  }
}

TEST(TickLoop, GeometryIsStoredEveryTenthTickWithinItsLimits) {
  LiveAppOptions options;
  options.extra_windows = {window_spec("details"), window_spec("settings"), window_spec("history")};
  LiveApp live(options);
  auto& host = live.host();
  auto setting = [&](const std::string& key) { return live.state().settings->get(key); };
  (void)host.set_position("main", {-9999, -9999});
  (void)host.set_position("settings", {10, 20});
  (void)host.set_size("settings", {100, 500});
  (void)host.set_position("history", {30, 40});
  (void)host.set_size("history", {101, 101});
  (void)host.set_position("details", {0, 0});
  (void)host.set_size("details", {1920, 1080});  // over the whole monitor

  live.run_ticks_to(9);
  EXPECT_FALSE(setting("window.x"));
  live.run_ticks_to(10);
  EXPECT_EQ(setting("window.x"), "-9999");
  EXPECT_EQ(setting("window.y"), "-9999");
  EXPECT_EQ(setting("window.settings.x"), "10");
  EXPECT_EQ(setting("window.settings.y"), "20");
  EXPECT_FALSE(setting("window.settings.w"));
  EXPECT_EQ(setting("window.history.w"), "101");
  EXPECT_EQ(setting("window.history.h"), "101");
  EXPECT_EQ(setting("window.details.w"), "1920");
  EXPECT_FALSE(setting("window.details.userPlaced"));

  // Off the limits, hidden, or on a chosen monitor: nothing new is stored.
  (void)host.set_position("main", {-10000, 0});
  (void)host.hide("settings");
  (void)host.set_position("settings", {50, 60});
  (void)host.set_size("details", {800, 600});  // no longer covers a monitor
  live.state().settings->set("dpsMeter.detailsMonitor", "0");
  live.run_ticks_to(20);
  EXPECT_EQ(setting("window.x"), "-9999");
  EXPECT_EQ(setting("window.settings.x"), "10");
  EXPECT_EQ(setting("window.details.w"), "1920");
  EXPECT_FALSE(setting("window.details.userPlaced"));

  live.state().settings->set("dpsMeter.detailsMonitor", "off");
  live.run_ticks_to(30);
  EXPECT_EQ(setting("window.details.w"), "800");
  EXPECT_EQ(setting("window.details.userPlaced"), "true");
}

TEST(TickLoop, MonitorSettingAndWholeMonitorTest) {
  LiveAppOptions options;
  options.monitors = {Monitor{"A", {0, 0}, {1920, 1080}, 1.0}, Monitor{"FAR", {2'147'483'000, 0}, {600, 100}, 1.0}};
  LiveApp live(options);
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {" 2 ", 2}, {"+2", 2}, {"0", 0}, {"OFF", std::nullopt}, {"off", std::nullopt}, {"-2", std::nullopt},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [value, expected] : cases) {
    if (value) live.state().settings->set("dpsMeter.detailsMonitor", *value);
    else live.state().settings->clear();
    EXPECT_EQ(details_monitor_setting(live.app()), expected) << value.value_or("absent");
  }
  EXPECT_TRUE(covers_whole_monitor(live.app(), 0, 0, 1920, 1080));
  EXPECT_FALSE(covers_whole_monitor(live.app(), 1, 0, 1920, 1080));
  // Right and bottom edges beyond 32 bits are summed without wrapping.
  EXPECT_TRUE(covers_whole_monitor(live.app(), 2'147'483'000, 0, 1000, 100));
}

// Every sixth tick the loop looks at the game window, the capture status and the
// history, and tells the windows only what changed since its last look.
TEST(StatusWatch, TheWindowsAreToldOnlyWhatChangedEveryThreeSeconds) {
  LiveApp live;
  const std::vector<std::string> kinds = {"game-window-changed", "capture-status-changed", "fight-history-changed"};
  auto told = [&] {
    std::map<std::string, std::vector<std::int64_t>> out;
    for (const auto& k : kinds) out[k] = live.times_of(k);
    return out;
  };
  using Told = std::map<std::string, std::vector<std::int64_t>>;
  live.run_ticks_to(13);  // looks at 0 (noting only), 3000 and 6000, nothing changed
  EXPECT_EQ(told(), (Told{{kinds[0], {}}, {kinds[1], {}}, {kinds[2], {}}}));

  live.game_windows->windows = {{"AION2 | Lumi", std::nullopt, true}};
  live.run_ticks_to(18);
  EXPECT_TRUE(live.times_of(kinds[0]).empty()) << "told before the next look";
  live.run_ticks_to(19);
  ASSERT_TRUE(live.call("set_character_name", Json{{"name", "Lumi"}, {"manual", true}}));
  live.fight_boss();
  flush_fights_before_clear(live.app());
  live.run_ticks_to(31);  // looks at 12000 and 15000
  EXPECT_EQ(told(), (Told{{kinds[0], {9000}}, {kinds[1], {12000}}, {kinds[2], {12000}}}));

  auto payloads = [&] {
    std::map<std::string, Json> last;
    for (const auto& e : live.host().events()) last[e.event] = e.payload;
    return last;
  };
  EXPECT_EQ(payloads()[kinds[0]], Json("AION2 | Lumi"));
  EXPECT_EQ(payloads()[kinds[1]], *live.call("get_capture_status"));

  live.game_windows->windows.clear();
  live.run_ticks_to(37);
  EXPECT_EQ(live.times_of(kinds[0]), (std::vector<std::int64_t>{9000, 18000}));
  EXPECT_EQ(payloads()[kinds[0]], Json(nullptr)) << "a game window gone is told as none";
}

TEST(HistoryMaintenance, AFinishedFightIsSavedThirtySecondsAfterThePassBefore) {
  LiveApp live;
  live.tick_to(30'000);  // the first pass: nothing fought yet
  live.fight_boss();
  live.tick_to(59'999);
  EXPECT_EQ(live.history_files(), 0u);
  live.tick_to(60'000);
  EXPECT_EQ(live.history_files(), 1u);
  auto saved = live.state().fight_history->load_fight(live.fight.fight_id());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->boss_name, "Ancient Guardian");
  live.tick_to(90'000);  // not offered again
  EXPECT_EQ(live.history_files(), 1u);
}

TEST(HistoryMaintenance, APassSavesNothingWhileTheCalculatorIsBusy) {
  LiveApp live;
  live.fight_boss();
  live.tick_to(29'999);
  {
    auto busy = live.state().calculator->lock();
    live.clock->set_now(ms(30'000));
    live.clock->fire_due();
    // The pass ends without waiting for the calculator (the tick waits for it).
    live.clock->wait_pending(1);
    EXPECT_EQ(live.history_files(), 0u);
  }
  live.clock->wait_pending(2);
  live.tick_to(60'000);
  EXPECT_EQ(live.history_files(), 1u);
}

TEST(FightSaving, NothingHappensBeforeTheFirstDamage) {
  LiveApp live;
  quorrix::logging::LogCapture log;
  flush_fights_before_clear(live.app());
  live.state().storage->run_reset_hook();
  flush_fights_before_clear(live.app());
  EXPECT_EQ(live.history_files(), 0u);
  EXPECT_EQ(log.count_prefix(Level::Info, "Saving "), 0u);
}

// The reset hook runs on the thread that feeds the storage: it takes the fights
// at once and leaves the writes to the pool, so it returns even while a writer
// holds history_lock; a flush waits for those writes.
TEST(FightSaving, TheResetHookQueuesItsWritesAndAFlushWaitsForThem) {
  LiveApp live;
  live.fight_boss();
  quorrix::logging::LogCapture log;
  {
    std::lock_guard writer(live.state().history_lock);
    live.state().storage->run_reset_hook();
    EXPECT_EQ(live.history_files(), 0u);
  }
  flush_fights_before_clear(live.app());
  EXPECT_EQ(live.history_files(), 1u);
  EXPECT_TRUE(live.state().fight_history->load_fight(live.fight.fight_id()));
  EXPECT_EQ(log.count(Level::Info, "Saving 1 fight(s) before combat data is cleared"), 1u);
}

TEST(FightSaving, AFightThatCannotBeWrittenIsLogged) {
  LiveApp live;
  live.fight_boss();
  std::filesystem::remove_all(live.data_dir() / "data" / "history");
  qxtest::write_file(live.data_dir() / "data" / "history", "a file where the folder was");
  quorrix::logging::LogCapture log;
  flush_fights_before_clear(live.app());
  EXPECT_EQ(log.count_prefix(Level::Warn, "Could not save fight " + quorrix::quote_text(live.fight.fight_id()) + ": Write error: "), 1u);
  // Its slice is still tried (no packets of it are in memory here).
  EXPECT_EQ(log.count_prefix(Level::Debug, "No slice for " + quorrix::quote_text(live.fight.fight_id()) + ": no packets in memory"), 1u);
}

}  // namespace
