// Tool windows over the headless host: how each is built and where it lands,
// the monitor list, details requests parked per window, the live details
// window on a chosen monitor, and the one-shot tasks on a clock the test moves.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <map>
#include <set>

#include "app/app_state.hpp"
#include "app/commands/dispatch.hpp"
#include "app/details_windows.hpp"
#include "app/headless/headless_host.hpp"
#include "app/loop_clock.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "app/tool_windows.hpp"
#include "base/logger.hpp"
#include "support/fake_loop_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorrix::app;
using quorrix::logging::Level;
using ms = std::chrono::milliseconds;

// Two monitors side by side, in physical pixels: the left one covers x 0..1919 and the right one
// starts at 1920. Their indexes 0 and 1 are what the monitor commands and the details monitor
// setting refer to. Many expected places below are worked out from these sizes.
const Monitor kLeft{"HEADLESS-1", {0, 0}, {1920, 1080}, 1.0};
const Monitor kRight{"HEADLESS-2", {1920, 0}, {2560, 1440}, 1.5};

// A test names just the members it needs; one that gives monitors replaces both defaults, and an
// empty list means a host without monitors.
struct Setup {
  std::map<std::string, std::string> settings = {};
  std::vector<Monitor> monitors = {kLeft, kRight};
};

// The application set up over a headless host, its loops and tasks on a fake
// clock. call() answers synchronous and asynchronous commands alike.
class ToolWindows {
 public:
  // The order matters. The settings file is written before the app exists, because start-up reads
  // it, and the fake clock is put in before start(), so that the tasks set going by setup already
  // wait on it and not on real time.
  explicit ToolWindows(Setup setup = {}) {
    std::filesystem::create_directories(dir_ / "data");
    qxtest::write_file(dir_ / "data" / "settings.json", nlohmann::json(setup.settings).dump());
    HeadlessHost::Options options;
    options.app_data_dir = dir_ / "data";
    options.monitors = setup.monitors;
    host_ = std::make_unique<HeadlessHost>(options);
    app_.emplace(App::create(*host_, build_app_context(), {}));
    use_loop_clock(*app_, clock);
    HostHooks hooks;
    hooks.initialization_script = window_startup_script(false, false);
    hooks.setup = [this] { setup_app(*app_, {.game_data_dir = dir_ / "no-game-data"}); };
    hooks.invoke = [this](CommandRequest r, CommandReply reply) { return invoke_handler(*app_, std::move(r), std::move(reply)); };
    host_->start(app_->context().windows, std::move(hooks));
  }
  ~ToolWindows() {
    // The clock is declared before the app and so is destroyed after it. Emptying it on both sides
    // of the shut-down keeps a waiting wake-up from outliving the app it belongs to.
    clock->drop_pending();
    app_->shutdown();
    clock->drop_pending();  // a tick cut short by the shut-down asks again
  }

  // run_pending() works through what the command queued on the host, and get() then waits for an
  // answer that comes from another thread. The promise is shared with the reply callback, so it
  // lives as long as either side needs it.
  quorrix::Result<Json> call(std::string cmd, Json args = Json::object(), std::string label = "main") {
    auto answer = std::make_shared<std::promise<quorrix::Result<Json>>>();
    auto future = answer->get_future();
    host_->dispatch({std::move(cmd), std::move(args), std::move(label)},
                    [answer](quorrix::Result<Json> r) { answer->set_value(std::move(r)); });
    host_->run_pending();
    return future.get();
  }
  // A refused command fails the test but does not stop it: the caller gets the text "rejected",
  // which equals none of the answers expected below. cmd is copied into the call because the
  // failure message still needs it.
  Json ok(std::string cmd, Json args = Json::object(), std::string label = "main") {
    auto r = call(cmd, std::move(args), std::move(label));
    EXPECT_TRUE(r.has_value()) << cmd << ": " << r.error();
    return r.value_or(Json("rejected"));
  }
  Json request(Json payload) { return ok("request_details_view", {{"payload", std::move(payload)}}); }

  // If the window is not open, the failure is reported here and a default window returned, so the
  // caller's checks go on without touching an empty optional.
  HeadlessWindow window(std::string_view label) const {
    auto w = host_->window(label);
    EXPECT_TRUE(w.has_value()) << label << " is not open";
    return w.value_or(HeadlessWindow{});
  }
  bool open(std::string_view label) const { return host_->has_window(label); }
  // The host's record goes back to the start and is not cleared by reading, so the counts in the
  // tests include all earlier events of that name.
  std::vector<RecordedEvent> events(std::string_view name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : host_->events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // Runs the wake-ups due by t (ms since start).
  void run_to(std::int64_t t) {
    // t is an absolute time, not a step: run_to(2100) after run_to(600) moves the clock by 1500
    // ms. The time is set first, because what is due depends on it.
    clock->set_now(ms(t));
    clock->fire_due();
  }

  HeadlessHost& host() { return *host_; }
  const App& app() const { return *app_; }
  std::shared_ptr<qxtest::FakeLoopClock> clock = std::make_shared<qxtest::FakeLoopClock>();

 private:
  qxtest::TempDir dir_;
  std::unique_ptr<HeadlessHost> host_;
  std::optional<App> app_;
};

PhysicalPosition at(std::int32_t x, std::int32_t y) { return {x, y}; }

// A label is "details-", the cleaned id cut to 40 characters, a dash and 12 characters of hash, so
// it never exceeds 8 + 40 + 1 + 12 = 61. Cleaning works by character and not by byte: the two
// Japanese characters take six bytes but give two underscores.
TEST(FightWindowLabel, EveryFightIdGetsItsOwnBoundedLabel) {
  struct Case {
    std::string id;
    std::string cleaned;  // the readable part before the hash
  };
  const std::vector<Case> cases = {
      {"a b", "a_b"},
      {"a_b", "a_b"},
      {"abc/def", "abc_def"},
      {"1734300000000-boss:42", "1734300000000_boss_42"},
      {"\xE6\x88\xA6\xE9\x97\x98", "__"},  // two Japanese characters
      {std::string(300, 'x'), std::string(40, 'x')},
  };
  std::set<std::string> labels;
  for (const auto& c : cases) {
    const std::string label = fight_window_label(c.id);
    EXPECT_TRUE(label.starts_with("details-" + c.cleaned + "-")) << label;
    EXPECT_EQ(label.size(), 8 + c.cleaned.size() + 1 + 12) << label;
    // The same id must give the same label every time, or a second request would not find the
    // fight's open window.
    EXPECT_EQ(fight_window_label(c.id), label);
    labels.insert(label);
  }
  EXPECT_EQ(labels.size(), cases.size());
  // Both ids show the same 40 characters, so the labels differ only if the hash is taken over the
  // whole id and not the shortened part.
  EXPECT_NE(fight_window_label(std::string(300, 'x')), fight_window_label(std::string(301, 'x')));
}

// Only the order of the output changes: index remains the place in the host's list, so the primary
// comes first with index 1. A monitor without a name is called by index plus one, "Display 3" for
// index 2. To the right wins over above for "R", and "M" shows that sharing the primary's place
// does not make a monitor primary.
TEST(MonitorList, PrimaryFirstNamesAndSidesAgainstThePrimary) {
  const PrimaryMonitor primary{"P", {0, 0}, {1920, 1080}};
  std::vector<Monitor> monitors = {
      {"R", {1920, -500}, {1280, 1024}, 1.0},   // upper right
      {"P", {0, 0}, {1920, 1080}, 1.25},        // the primary, second in the host's list
      {"", {0, -1080}, {1920, 1080}, 1.0},      // exactly above, no name
      {"M", {0, 0}, {1920, 1080}, 1.0},         // mirrors the primary
      {"L", {-1280, 0}, {1280, 1024}, 2.0},     // left
      {"B", {0, 1080}, {1920, 1080}, 1.0},      // below
  };
  Json list = monitor_descriptors(monitors, primary);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].dump(),
            R"({"height":1080,"index":1,"isPrimary":true,"name":"P","scaleFactor":1.25,"side":"","width":1920,"x":0,"y":0})");
  std::vector<std::tuple<std::size_t, std::string, std::string>> rest;
  for (std::size_t i = 1; i < list.size(); ++i)
    rest.emplace_back(list[i]["index"].get<std::size_t>(), list[i]["name"].get<std::string>(), list[i]["side"].get<std::string>());
  EXPECT_EQ(rest, (std::vector<std::tuple<std::size_t, std::string, std::string>>{
                      {0, "R", "right"}, {2, "Display 3", "above"}, {3, "M", ""}, {4, "L", "left"}, {5, "B", "below"}}));

  // Without a primary: no entry is primary and no side is known.
  for (const auto& d : monitor_descriptors(monitors, std::nullopt)) {
    EXPECT_FALSE(d["isPrimary"].get<bool>());
    EXPECT_EQ(d["side"], "");
  }
}

// These texts go into the log line about placing the details window. 2560 / 1.5 needs all 17
// digits to read back as the same double, while a whole result such as 1440 / 1.5 is written as
// 960, without ".0".
TEST(ShortestDecimal, NoExponentAndNoPointOnWholeNumbers) {
  EXPECT_EQ(shortest_decimal(2560), "2560");
  EXPECT_EQ(shortest_decimal(1.5), "1.5");
  EXPECT_EQ(shortest_decimal(2560 / 1.5), "1706.6666666666667");
  EXPECT_EQ(shortest_decimal(1e20), "100000000000000000000");
  EXPECT_EQ(shortest_decimal(-1280 / 1.25), "-1024");
}

// Titles, sizes, creation settings and scripts of the four builders, and their
// places with the overlay on the second monitor: history, live details and
// fight windows on the overlay's monitor; settings centred by the host on its own.
TEST(ToolWindowBuilders, TitlesSizesSettingsScriptsAndPlaces) {
  ToolWindows app({.settings = {{"window.x", "2000"}, {"window.y", "100"}}});
  ASSERT_EQ(app.window("main").position, at(2000, 100));
  app.request({{"kind", "history"}});
  app.request({{"kind", "row"}});
  app.request({{"kind", "fight"}, {"fightId", "f1"}});
  app.ok("open_settings_window");

  struct Case {
    std::string label, title, script;
    double width, height, min_width, min_height;
    PhysicalPosition position;
  };
  const std::string fight = fight_window_label("f1");
  // Each place is the monitor's size less the window's, halved: for history (2560 - 1100) / 2 =
  // 730 and (1440 - 720) / 2 = 360, with the built size taken unscaled. Settings is centred on the
  // 1920x1080 monitor, (1920 - 760) / 2 = 580. The fight window lands exactly on the live one, as
  // only fight windows step aside for each other.
  const std::vector<Case> cases = {
      {"history", "Velmor — Battle History", "window.__QX_VIEW__ = 'history';", 1100, 720, 480, 360, at(1920 + 730, 360)},
      {"details", "Velmor — Details", "window.__QX_VIEW__ = 'details';", 1180, 760, 520, 360, at(1920 + 690, 340)},
      {fight, "Velmor — Fight", "window.__QX_VIEW__ = 'details';", 1180, 760, 520, 360, at(1920 + 690, 340)},
      {"settings", "Velmor — Settings", std::string(kSettingsWindowScript), 760, 820, 520, 420, at(580, 130)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HeadlessWindow w = app.window(c.label);
    EXPECT_EQ(w.spec.url, "index.html");
    EXPECT_EQ(w.spec.title, c.title);
    EXPECT_EQ(w.spec.width, c.width);
    EXPECT_EQ(w.spec.height, c.height);
    EXPECT_EQ(w.spec.min_width, c.min_width);
    EXPECT_EQ(w.spec.min_height, c.min_height);
    EXPECT_FALSE(w.spec.decorations);
    EXPECT_FALSE(w.spec.transparent);
    EXPECT_TRUE(w.spec.always_on_top && w.spec.resizable && w.spec.visible && w.spec.focused && w.spec.shadow);
    EXPECT_FALSE(w.spec.skip_taskbar);
    EXPECT_EQ(w.spec.background_color, "#0a0e16");
    EXPECT_EQ(w.init_scripts, (std::vector<std::string>{window_startup_script(false, false), c.script}));
    EXPECT_EQ(w.position, c.position);
  }
  EXPECT_TRUE(kSettingsWindowScript.starts_with("\nwindow.__QX_VIEW__ = 'settings';"));
}

TEST(ToolWindowBuilders, WithoutTheOverlayTheHostCentresOnTheWindowsOwnMonitor) {
  ToolWindows app({.settings = {{"window.x", "2000"}, {"window.y", "100"}}});
  // Without an overlay there is no monitor to follow, so history goes to the middle of the left
  // one: (1920 - 1100) / 2 = 410 and (1080 - 720) / 2 = 180.
  ASSERT_TRUE(app.host().close_window("main"));
  app.request({{"kind", "history"}});
  EXPECT_EQ(app.window("history").position, at(410, 180));
}

// Only a window that covers the overlay is moved: one in the overlay's columns
// but wholly above or below it keeps the host's place.
TEST(ToolWindowBuilders, AWindowAboveOrBelowTheOverlayKeepsItsPlace) {
  const Monitor tall{"tall", {0, 0}, {1920, 2160}, 1.0};
  for (const char* y : {"100", "1500"}) {
    SCOPED_TRACE(y);
    ToolWindows app({.settings = {{"window.x", "500"}, {"window.y", y}}, .monitors = {tall}});
    const HeadlessWindow overlay = app.window("main");
    app.request({{"kind", "history"}});
    // The host centres the history window: 410..1510 across, 720..1440 down.
    EXPECT_EQ(app.window("history").position, at(410, 720));
    // These two check the set-up itself: the overlay must share columns with the history window
    // but no rows, otherwise the unchanged place would prove nothing. The sums are made in signed
    // 64 bits, so that a position and an unsigned size are not mixed.
    ASSERT_TRUE(overlay.position.x < 1510 && overlay.position.x + std::int64_t{overlay.size.width} > 410);
    ASSERT_TRUE(overlay.position.y >= 1440 || overlay.position.y + std::int64_t{overlay.size.height} <= 720)
        << overlay.position.y << " " << overlay.size.height;
  }
}

TEST(ToolWindowBuilders, AWindowLargerThanTheOverlaysMonitorSitsAtItsTopLeftCorner) {
  ToolWindows app({.monitors = {{"small", {100, 50}, {800, 600}, 1.0}}});
  app.request({{"kind", "history"}});
  // Centring would put it at 100 + (800 - 1100) / 2 = -50, left of the monitor; the corner is the
  // limit.
  EXPECT_EQ(app.window("history").position, at(100, 50));
}

// At first start the overlay sits near the left edge, a quarter down, and each
// window it opens takes a place that does not cover it; on a screen too small
// for a window beside the overlay, the window keeps its size and place.
TEST(ToolWindowBuilders, AtFirstStartTheOverlayAndTheWindowsItOpensDoNotCoverEachOther) {
  // The overlay's 64-pixel inset grows with the scale, the quarter of the height does not: at
  // scale 2 it sits 128 in and 1440 / 4 = 360 down. The details window is 1180 * 2 = 2360 pixels
  // wide there, which leaves 200 of 2560 beside it, too little for the overlay; on the small
  // monitor 100 are left.
  struct Case {
    Monitor monitor;
    PhysicalPosition overlay;
    std::uint32_t details_width;
    bool beside;
  } cases[] = {{kLeft, at(64, 270), 1180, true},
               {{"small", {0, 0}, {1280, 800}, 1.0}, at(64, 200), 1180, false},
               {{"scaled", {-2560, 0}, {2560, 1440}, 2.0}, at(-2560 + 128, 360), 2360, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor.name);
    ToolWindows app({.monitors = {c.monitor}});
    EXPECT_EQ(app.window("main").position, c.overlay);
    app.request({{"kind", "history"}});
    app.request({{"kind", "row"}});
    app.request({{"kind", "fight"}, {"fightId", "f1"}});
    app.request({{"kind", "fight"}, {"fightId", "f2"}});
    app.ok("open_settings_window");
    auto box = [&](std::string_view label) {
      const HeadlessWindow w = app.window(label);
      return std::array<std::int64_t, 4>{w.position.x, w.position.y, w.position.x + std::int64_t{w.size.width},
                                         w.position.y + std::int64_t{w.size.height}};
    };
    const auto overlay = box("main");
    for (std::string label : {std::string("history"), std::string("details"), fight_window_label("f1"),
                              fight_window_label("f2"), std::string("settings")}) {
      const auto b = box(label);
      if (c.beside || label == "settings") {
        // Two boxes overlap only if their ranges cross on both axes; touching edges do not count.
        // Settings is checked on every monitor, because it is narrow enough to fit beside the
        // overlay even on the small ones.
        EXPECT_FALSE(b[0] < overlay[2] && overlay[0] < b[2] && b[1] < overlay[3] && overlay[1] < b[3]) << label;
      }
    }
    EXPECT_EQ(app.window("details").size.width, c.details_width);
  }
}

TEST(ToolWindowBuilders, SavedFightWindowsCascadeBy34PixelsOverOpenOnes) {
  ToolWindows app;
  // Plain centring would give x (1920 - 1180) / 2 = 370, but there the window would cover the
  // overlay at its first place, so it is moved right to 480. The steps of the cascade are added to
  // this moved place.
  const PhysicalPosition centred = at(480, 160);
  std::vector<std::string> labels;
  for (std::string id : {"f1", "f2", "f3"}) {
    app.request({{"kind", "fight"}, {"fightId", id}});
    labels.push_back(fight_window_label(id));
  }
  EXPECT_EQ(app.window(labels[0]).position, centred);
  EXPECT_EQ(app.window(labels[1]).position, at(480 + 34, 160 + 34));
  EXPECT_EQ(app.window(labels[2]).position, at(480 + 68, 160 + 68));
  app.ok("close_tool_window", Json::object(), labels[0]);
  EXPECT_FALSE(app.open(labels[0]));
  app.request({{"kind", "fight"}, {"fightId", "f4"}});
  // The step follows the number of fight windows open, not the free places: with f2 and f3 open it
  // is 2 * 34 = 68, where f3 already sits.
  EXPECT_EQ(app.window(fight_window_label("f4")).position, at(480 + 68, 160 + 68));
  // The seventh open one starts over.
  for (std::string id : {"f5", "f6", "f7", "f8"}) app.request({{"kind", "fight"}, {"fightId", id}});
  // f2 to f7 are six open windows, and at six the step returns to zero.
  EXPECT_EQ(app.window(fight_window_label("f8")).position, centred);
}

// Saved positions of the history window: which are restored, which are
// refused and logged.
// Every window is kept above the game, so the window manager puts the one that
// appeared, moved or took the focus last on top; the overlay is set on top again,
// which the desktop host does by raising it.
TEST(ToolWindowStacking, TheOverlayIsPutOnTopWhenAToolWindowMovesOrTakesTheFocus) {
  ToolWindows app;
  app.request({{"kind", "history"}});
  // The handler is called directly, because this fixture gives the host no window event hook; what
  // the host does to a window does not reach the handler by itself.
  auto event = [&](const char* label, WindowEventKind kind) {
    WindowEvent e{kind};
    on_main_window_event(app.app(), label, e);
  };
  struct Case {
    const char* label;
    WindowEventKind kind;
    bool on_top;
  } cases[] = {
      {"history", WindowEventKind::Focused, true},      {"history", WindowEventKind::Moved, true},
      {"history", WindowEventKind::Unfocused, false},   {"history", WindowEventKind::Resized, false},
      {"history", WindowEventKind::ScaleChanged, false}, {"main", WindowEventKind::Focused, false},
      {"main", WindowEventKind::Moved, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(static_cast<int>(c.kind)));
    // Taken off before each row, so that a flag found set afterwards can come only from this
    // event.
    ASSERT_TRUE(app.host().set_always_on_top("main", false));
    event(c.label, c.kind);
    EXPECT_EQ(app.window("main").always_on_top, c.on_top);
  }

  // An overlay that is hidden or minimized stays as it is.
  ASSERT_TRUE(app.host().hide("main"));
  event("history", WindowEventKind::Focused);
  ASSERT_TRUE(app.host().show("main"));
  ASSERT_TRUE(app.host().minimize("main"));
  event("history", WindowEventKind::Moved);
  EXPECT_FALSE(app.window("main").always_on_top);
}

TEST(ToolWindowRestore, SavedPositionsOnTheDesktopOnly) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> saved;
    PhysicalPosition position;
    PhysicalSize size;
    bool logged;
  };
  // Centred on the monitor, then moved off the overlay's first place.
  const PhysicalPosition centred = at(480, 180);
  const PhysicalSize built{1100, 720};
  // An axis must be a whole number of at least -9999, blanks allowed, and then the point must be
  // on the desktop; only the second refusal is logged. The size is judged apart from the place: it
  // needs more than 200 by 150, so with 200x500 the position is restored and the built size kept.
  // "3e2" is not read as 300.
  const std::vector<Case> cases = {
      {"none", {}, centred, built, false},
      {"x below -9999", {{"x", "-10000"}, {"y", "10"}}, centred, built, false},
      {"x of -9999", {{"x", "-9999"}, {"y", "10"}}, at(-9999, 10), built, false},
      {"50 px left of the leftmost", {{"x", "-9986"}, {"y", "10"}}, at(-9986, 10), built, false},
      {"blank around, size too narrow", {{"x", " 300 "}, {"y", "\t20"}, {"w", "200"}, {"h", "500"}}, at(300, 20), built, false},
      {"smallest size", {{"x", "300"}, {"y", "20"}, {"w", "201"}, {"h", "151"}}, at(300, 20), {201, 151}, false},
      {"size too low", {{"x", "300"}, {"y", "20"}, {"w", "500"}, {"h", "150"}}, at(300, 20), built, false},
      {"y below -9999", {{"x", "10"}, {"y", "-10000"}}, centred, built, false},
      {"y of -9999", {{"x", "10"}, {"y", "-9999"}}, at(10, -9999), built, false},
      {"not a number", {{"x", "3e2"}, {"y", "20"}}, centred, built, false},
      {"beyond the right edge", {{"x", "1920"}, {"y", "20"}}, centred, built, true},
      {"70 px above", {{"x", "100"}, {"y", "-70"}}, centred, built, true},
      {"50 px above", {{"x", "100"}, {"y", "-50"}}, at(100, -50), built, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> settings;
    for (const auto& [axis, v] : c.saved) settings["window.history." + axis] = v;
    // The far and the high monitor reach -9999 only when grown by 64 pixels.
    ToolWindows app({.settings = settings,
                     .monitors = {kLeft, {"far", {-9936, 0}, {1920, 1080}, 1.0}, {"high", {0, -9936}, {1920, 1080}, 1.0}}});
    // Capturing starts after the app is up, so only the request below can add to the count.
    quorrix::logging::LogCapture log;
    app.request({{"kind", "history"}});
    EXPECT_EQ(app.window("history").position, c.position);
    EXPECT_EQ(app.window("history").size, c.size);
    EXPECT_EQ(log.count_prefix(Level::Info, "history window: saved position "), c.logged ? 1u : 0u);
  }
}

// The settings window takes its saved place but not its size: 900x900 is stored and 760x820 comes
// up. The live details window takes both or neither, depending on its userPlaced value.
TEST(ToolWindowRestore, SettingsKeepTheirSizeAndTheLiveWindowNeedsUserPlaced) {
  std::map<std::string, std::string> settings = {
      {"window.settings.x", "50"}, {"window.settings.y", "60"}, {"window.settings.w", "900"}, {"window.settings.h", "900"},
      {"window.details.x", "70"},  {"window.details.y", "80"},  {"window.details.w", "800"},  {"window.details.h", "600"}};
  {
    ToolWindows app({.settings = settings});
    app.ok("open_settings_window");
    EXPECT_EQ(app.window("settings").position, at(50, 60));
    EXPECT_EQ(app.window("settings").size, (PhysicalSize{760, 820}));
  }
  struct Case {
    std::optional<std::string> user_placed;
    bool restored;
  };
  // The value is trimmed and must then be exactly "true" in lower case. Anything else leaves the
  // window at its usual place and size, even though valid numbers are stored.
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {" true ", true}, {"True", false}, {"yes", false}}) {
    SCOPED_TRACE(c.user_placed.value_or("(absent)"));
    auto s = settings;
    if (c.user_placed) s["window.details.userPlaced"] = *c.user_placed;
    ToolWindows app({.settings = s});
    app.request({{"kind", "row"}});
    EXPECT_EQ(app.window("details").position, c.restored ? at(70, 80) : at(480, 160));
    EXPECT_EQ(app.window("details").size, (c.restored ? PhysicalSize{800, 600} : PhysicalSize{1180, 760}));
  }
}

TEST(DetailsRequests, ParkedPerWindowTakenOnceAndDeliveredToOpenWindows) {
  ToolWindows app;
  // Not an object: the live window opens with a request of only its seq.
  EXPECT_EQ(app.request(nullptr), nullptr);
  EXPECT_EQ(app.request({{"kind", "history"}}), nullptr);
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), "history").dump(), R"({"kind":"history","seq":2})");
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), "history"), nullptr);
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), "details").dump(), R"({"seq":1})");
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), "details"), nullptr);

  // Open and visible: the request goes out as an event, members in byte
  // order, the page's seq replaced; a row request leaves the focus alone.
  app.ok("tool_window_ready", {{"label", "main"}});
  app.request({{"seq", 99}, {"row", {{"b", 1}, {"a", 2}}}, {"kind", "row"}, {"defaultTargetId", 7}});
  auto delivered = app.events("details-request");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].label, "details");
  EXPECT_EQ(delivered[0].payload.dump(), R"({"defaultTargetId":7,"kind":"row","row":{"a":2,"b":1},"seq":3})");
  EXPECT_TRUE(app.window("main").focused);

  // "fight" without a fight id, an empty kind and a numeric kind all go to the
  // live window; only "fight" takes the focus.
  app.request({{"kind", 5}});
  EXPECT_TRUE(app.window("main").focused);
  app.request({{"kind", "fight"}, {"fightId", ""}});
  EXPECT_TRUE(app.window("details").focused);
  app.request({{"kind", ""}});
  // Four events carry the numbers 3 to 6, from the first row request to the empty kind; the next
  // request is therefore number 7.
  EXPECT_EQ(app.events("details-request").size(), 4u);
  for (const auto& e : app.events("details-request")) EXPECT_EQ(e.label, "details");

  // Minimized: unminimized, shown and focused before the event.
  ASSERT_TRUE(app.host().minimize("details"));
  ASSERT_TRUE(app.host().focus("main"));
  app.request({{"kind", "row"}});
  EXPECT_FALSE(app.window("details").minimized);
  // A row request leaves the focus alone while the window is visible, but bringing a minimized
  // window back takes it.
  EXPECT_TRUE(app.window("details").focused);
  EXPECT_EQ(app.events("details-request").back().payload["seq"], 7);
}

TEST(DetailsRequests, FightIdsThatCleanAlikeGetTheirOwnWindows) {
  ToolWindows app;
  app.request({{"kind", "fight"}, {"fightId", "a b"}});
  app.request({{"kind", "fight"}, {"fightId", "a_b"}});
  const std::string first = fight_window_label("a b"), second = fight_window_label("a_b");
  ASSERT_NE(first, second);
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), first).dump(), R"({"fightId":"a b","kind":"fight","seq":1})");
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), second).dump(), R"({"fightId":"a_b","kind":"fight","seq":2})");
  // Both windows were built by their requests, so the requests wait to be taken and no event is
  // sent; a new page could not be listening yet.
  EXPECT_TRUE(app.events("details-request").empty());
  // A second request for the first finds it open: the event, no parked copy.
  app.request({{"kind", "fight"}, {"fightId", "a b"}});
  ASSERT_EQ(app.events("details-request").size(), 1u);
  EXPECT_EQ(app.events("details-request")[0].label, first);
  EXPECT_TRUE(app.window(first).focused);
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), first), nullptr);
}

TEST(DetailsRequests, AFailedBuildLeavesNothingParked) {
  ToolWindows app({.settings = {{"dpsMeter.detailsMonitor", "3"}}});
  // Running the start-up task now also keeps it from coming due in the middle of the later steps.
  app.run_to(600);  // the reopen at start fails the same way
  EXPECT_EQ(app.call("request_details_view", {{"payload", {{"kind", "row"}}}}).error(), "monitor 3 is not connected");
  EXPECT_FALSE(app.open("details"));
  // A live window built by another road finds no request of that failed build.
  app.ok("open_details_window", {{"monitorIndex", 0}});
  // Null means the window is open with nothing parked. The failed request must have been dropped,
  // or this window would show something nobody asked it for.
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), "details"), nullptr);
  app.ok("close_details_window");
  ASSERT_FALSE(app.open("details"));
  // With the setting still at 3, the next request would fail again on the missing monitor.
  app.ok("update_settings", {{"key", "dpsMeter.detailsMonitor"}, {"value", "off"}});
  app.request({{"kind", "row"}});
  // The number is 2 because the failed request used up 1; numbers are not given back.
  EXPECT_EQ(app.ok("take_pending_details_request", Json::object(), "details").dump(), R"({"kind":"row","seq":2})");
  EXPECT_EQ(app.call("take_pending_details_request", Json::object(), "gone").error(), "window not found: gone");
}

TEST(LiveDetailsOnAMonitor, OpenFillsTheMonitorAndTheReadyPageHearsWhere) {
  ToolWindows app;
  quorrix::logging::LogCapture log;
  // A negative number, a fraction and a text are refused as arguments, before any monitor is
  // looked up. 2 is a proper index, but the list ends at 1, so it gets the other error.
  for (Json bad : {Json(-1), Json(0.5), Json("1")})
    EXPECT_TRUE(app.call("open_details_window", {{"monitorIndex", bad}}).error().starts_with("invalid argument 'monitorIndex'"));
  EXPECT_EQ(app.call("open_details_window", {{"monitorIndex", 2}}).error(), "monitor 2 is not connected");

  // Not open: built on monitor 1, filling it; the page hears of it once ready.
  EXPECT_EQ(app.ok("open_details_window", {{"monitorIndex", 1}}), nullptr);
  EXPECT_EQ(app.window("details").position, kRight.position);
  EXPECT_EQ(app.window("details").size, kRight.size);
  // The usual builder sets a minimum width of 520; a window that fills its monitor is built
  // without one.
  EXPECT_FALSE(app.window("details").spec.min_width.has_value());
  // Logical values are the physical ones divided by the scale: 1440 / 1.5 = 960 and 1920 / 1.5 =
  // 1280.
  EXPECT_TRUE(log.contains(Level::Info, "details window -> monitor 1 'HEADLESS-2' physical 2560x1440 at 1920,0 (scale 1.5) "
                                        "=> logical 1706.6666666666667x960 at 1280,0"));
  // The placement is held back until the page reports ready, since an event sent during the build
  // could be missed.
  EXPECT_TRUE(app.events("details-placed").empty());
  app.ok("details_window_ready", Json::object(), "details");
  EXPECT_TRUE(log.contains(Level::Info, "details window revealed (frontend ready)"));
  ASSERT_EQ(app.events("details-placed").size(), 1u);
  EXPECT_EQ(app.events("details-placed")[0].label, "details");
  // number counts from 1 for display, so monitor index 1 is number 2.
  EXPECT_EQ(app.events("details-placed")[0].payload.dump(), R"({"height":1440,"isPrimary":false,"number":2,"width":2560})");

  // Open elsewhere and minimized: moved and sized to monitor 0, revealed,
  // told at once.
  ASSERT_TRUE(app.host().minimize("details"));
  EXPECT_EQ(app.ok("open_details_window", {{"monitorIndex", 0}}), nullptr);
  HeadlessWindow w = app.window("details");
  EXPECT_EQ(w.position, kLeft.position);
  EXPECT_EQ(w.size, kLeft.size);
  EXPECT_FALSE(w.maximized || w.minimized);
  EXPECT_TRUE(w.visible && w.focused);
  EXPECT_EQ(app.events("details-placed").back().payload.dump(), R"({"height":1080,"isPrimary":true,"number":1,"width":1920})");

  // A saved-fight window reports ready too, and hears nothing.
  app.request({{"kind", "fight"}, {"fightId", "x"}});
  app.ok("details_window_ready", Json::object(), fight_window_label("x"));
  EXPECT_TRUE(log.contains(Level::Info, fight_window_label("x") + " window revealed (frontend ready)"));
  EXPECT_EQ(app.events("details-placed").size(), 2u);

  // Closed; without a monitor setting a row request builds the usual window.
  app.ok("close_details_window");
  EXPECT_FALSE(app.open("details"));
  app.request({{"kind", "row"}});
  EXPECT_EQ(app.window("details").size, (PhysicalSize{1180, 760}));
  app.ok("details_window_ready", Json::object(), "details");
  // Still two: the new window was not placed on a chosen monitor, and nothing of the earlier
  // placement is left over for it to hear.
  EXPECT_EQ(app.events("details-placed").size(), 2u);
}

// A saved position of the live window counts when it is built for the
// monitor setting; the monitor chosen in the settings view overrides it.
TEST(LiveDetailsOnAMonitor, AChosenMonitorOverridesTheSavedPlace) {
  // There is no userPlaced here: under the monitor setting the saved place counts without it,
  // unlike in the usual build.
  const std::map<std::string, std::string> saved = {{"dpsMeter.detailsMonitor", "1"}, {"window.details.x", "70"},
                                                    {"window.details.y", "80"},          {"window.details.w", "800"},
                                                    {"window.details.h", "600"}};
  struct Case {
    const char* what;
    std::function<void(ToolWindows&)> open;
    PhysicalPosition position;
    PhysicalSize size;
  };
  const Case cases[] = {
      {"chosen in the settings view", [](ToolWindows& app) { app.ok("open_details_window", {{"monitorIndex", 1}}); },
       kRight.position, kRight.size},
      {"a row request under the setting", [](ToolWindows& app) { app.request({{"kind", "row"}}); }, at(70, 80), {800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each row, and its clock is not moved, so the reopen at start does not run and
    // the window is built by the row's own request.
    ToolWindows app({.settings = saved});
    c.open(app);
    EXPECT_EQ(app.window("details").position, c.position);
    EXPECT_EQ(app.window("details").size, c.size);
  }
}

// With no monitors at all the error says so instead of naming index 0, and the list is an empty
// array, not an error. Start-up has to get through without a monitor too.
TEST(LiveDetailsOnAMonitor, WithoutMonitorsItSaysSo) {
  ToolWindows app({.monitors = {}});
  EXPECT_EQ(app.call("open_details_window", {{"monitorIndex", 0}}).error(), "no monitors reported");
  EXPECT_EQ(app.ok("list_monitors"), Json::array());
}

TEST(LiveDetailsOnAMonitor, ReopenedAtStartAndRevealedByTheSafetyNet) {
  ToolWindows app({.settings = {{"dpsMeter.detailsMonitor", "1"}}});
  quorrix::logging::LogCapture log;
  // The reopen is due exactly 600 ms after the start, so one millisecond earlier there must be no
  // window.
  app.run_to(599);
  EXPECT_FALSE(app.open("details"));
  app.run_to(600);
  ASSERT_TRUE(app.open("details"));
  EXPECT_EQ(app.window("details").position, kRight.position);
  EXPECT_EQ(app.window("details").size, kRight.size);
  // Stands for a page that never reports ready. The safety net comes 1500 ms after the reopen, at
  // 2100, and has to show and focus the window without it.
  ASSERT_TRUE(app.host().hide("details"));
  app.run_to(2099);
  EXPECT_FALSE(app.window("details").visible);
  app.run_to(2100);
  EXPECT_TRUE(app.window("details").visible && app.window("details").focused);
  EXPECT_TRUE(log.contains(Level::Info, "details window revealed (safety net)"));
}

TEST(LiveDetailsOnAMonitor, AFailedReopenIsLoggedAndTheSettingStays) {
  ToolWindows app({.settings = {{"dpsMeter.detailsMonitor", "5"}}});
  quorrix::logging::LogCapture log;
  // No caller waits for this task, so the failure appears in the log, with the same text a command
  // would have returned.
  app.run_to(600);
  EXPECT_FALSE(app.open("details"));
  EXPECT_TRUE(log.contains(Level::Warn, "details window reopen failed: monitor 5 is not connected"));
}

TEST(SettingsWindow, BuiltOnceThenBroughtBackWithItsEvent) {
  ToolWindows app;
  EXPECT_EQ(app.ok("open_settings_window"), nullptr);
  // A new window sends no event; settings-shown is for a page that already exists and is brought
  // back.
  EXPECT_TRUE(app.events("settings-shown").empty());
  ASSERT_TRUE(app.host().minimize("settings"));
  // Taken off so that the check below shows the second opening setting it again.
  ASSERT_TRUE(app.host().set_always_on_top("settings", false));
  EXPECT_EQ(app.ok("open_settings_window"), nullptr);
  HeadlessWindow w = app.window("settings");
  EXPECT_TRUE(w.visible && !w.minimized && w.always_on_top && w.focused);
  ASSERT_EQ(app.events("settings-shown").size(), 1u);
  EXPECT_EQ(app.events("settings-shown")[0].label, "settings");
  EXPECT_EQ(app.events("settings-shown")[0].payload, nullptr);
  EXPECT_EQ(app.ok("close_settings_window"), nullptr);
  EXPECT_FALSE(app.open("settings"));
  // Closing a settings window that is not open is accepted, while close_tool_window with an
  // unknown caller is an error.
  EXPECT_EQ(app.ok("close_settings_window"), nullptr);
}

TEST(ToolWindowReadiness, ReadyShowsAndFocusesOnlyOpenWindows) {
  ToolWindows app;
  // A label without a window answers false; the command must not create the window.
  EXPECT_EQ(app.ok("tool_window_ready", {{"label", "history"}}), false);
  EXPECT_FALSE(app.open("history"));
  EXPECT_TRUE(app.call("tool_window_ready").error().starts_with("invalid argument 'label'"));
  app.request({{"kind", "history"}});
  ASSERT_TRUE(app.host().hide("history"));
  EXPECT_EQ(app.ok("tool_window_ready", {{"label", "history"}}), true);
  EXPECT_TRUE(app.window("history").visible && app.window("history").focused);
  EXPECT_EQ(app.ok("main_window_ready"), nullptr);
  // This command acts on the window that calls it, so the error names the caller's label and not
  // "main".
  EXPECT_EQ(app.call("main_window_ready", Json::object(), "gone").error(), "window not found: gone");
  EXPECT_EQ(app.call("close_tool_window", Json::object(), "gone").error(), "window not found: gone");
}

}  // namespace
