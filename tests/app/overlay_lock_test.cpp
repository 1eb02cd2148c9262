// The overlay lock, its lock-button tracker and the global hotkeys, over the
// fake desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/hotkeys.hpp"
#include "app/overlay_lock.hpp"
#include "dps/snapshot.hpp"
#include "base/logger.hpp"
#include "support/desktop_app.hpp"

namespace {

using namespace quorrix::app;
using qxtest::DesktopApp;

// Checks when the overlay lets clicks through and how hotkeys drive it, by reading window flags,
// emitted events, log lines and the bindings the fake desktop has grabbed. A lock makes the window
// ignore the cursor, and a tracker lifts that while the cursor is over the stored button
// rectangle. Tracker and hotkey presses take effect later than the call that causes them, so tests
// wait with until() before they read the result. Rules that need exact values or a particular
// moment are tested by calling the functions directly.
TEST(LockButton, CoversItsLeftAndTopEdgesButNotItsRightAndBottomOnes) {
  // The offsets and sizes are multiplied by the scale and then moved to the client origin. Left is
  // 100 + 10 * 1.5 = 115 and top is 200 + 15 = 215; with 20 * 1.5 = 30 added, right is 145 and
  // bottom is 245. So 144 is still inside and 145 is not.
  const LockButtonRect button{10, 10, 20, 20, 1.5};
  const PhysicalPosition client{100, 200};
  struct Case {
    PhysicalPosition cursor;
    bool over;
  } cases[] = {{{115, 215}, true}, {{144, 244}, true}, {{145, 230}, false}, {{130, 245}, false},
               {{114, 230}, false}, {{130, 214}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(lock_button_contains(button, client, c.cursor), c.over) << c.cursor.x << "," << c.cursor.y;
}

TEST(LockButton, AScaleThatIsNotFiniteAndPositiveIsStoredAsOne) {
  DesktopApp t;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json sent;
    double stored;
  } cases[] = {{0.0, 1.0}, {-2.0, 1.0}, {1.25, 1.25}, {5e-324, 5e-324}};
  // Zero and negative scales become 1. The last case is the smallest positive double, which is
  // kept: there is no lower limit other than zero.
  for (const auto& c : cases) {
    ASSERT_TRUE(t.call("set_lock_button_rect", {{"x", -4}, {"y", 2}, {"width", 3}, {"height", 4}, {"scale", c.sent}}));
    auto& state = *t.app.state().overlay_lock;
    // The rectangle is shared state behind this mutex. The guard ends with each pass of the loop,
    // so it is not held during the next command.
    std::lock_guard lock(state.lock_button_mu);
    EXPECT_EQ(state.lock_button->scale, c.stored) << c.sent;
    // A negative offset is stored as sent; the scale is the value that gets corrected.
    EXPECT_EQ(state.lock_button->x, -4);
  }
  // JSON has no infinity or NaN: through the store itself.
  for (double s : {inf, std::nan("")}) {
    store_lock_button_rect(*t.app.state().overlay_lock, {0, 0, 1, 1, s});
    EXPECT_EQ(t.app.state().overlay_lock->lock_button->scale, 1.0);
  }
  // The scale is missing here, and that is refused, not replaced by 1.
  EXPECT_FALSE(t.call("set_lock_button_rect", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}));
}

TEST(OverlayLockCommand, LockingMakesTheOverlayClickThroughExceptWhereTheButtonIs) {
  quorrix::logging::LogCapture log;
  DesktopApp t;
  EXPECT_EQ(*t.call("is_overlay_locked"), false);
  EXPECT_EQ(*t.call("overlay_lock_supported"), true);
  ASSERT_TRUE(t.app.host().set_position("main", {100, 200}));
  // This point lies inside the button that is stored further down, so the change seen there comes
  // from the rectangle and not from a moved cursor.
  t.app.host().set_cursor_position({120, 220});

  // Before any rectangle the whole overlay lets clicks through.
  ASSERT_EQ(*t.call("set_overlay_locked", {{"locked", true}}), nullptr);
  EXPECT_TRUE(t.window().ignore_cursor_events);
  EXPECT_EQ(*t.call("is_overlay_locked"), true);
  // Locking twice starts one tracker.
  ASSERT_TRUE(t.call("set_overlay_locked", {{"locked", true}}));
  EXPECT_TRUE(t.app.state().overlay_lock->tracker_running.load());
  // Both calls log the lock, even though the second finds it already locked.
  EXPECT_EQ(log.count(quorrix::logging::Level::Info, "Overlay locked (click-through)"), 2u);

  // With the window at 100,200 this covers 115 to 145 across and 215 to 245 down, and the cursor
  // at 120,220 is within it.
  ASSERT_TRUE(t.call("set_lock_button_rect", {{"x", 10}, {"y", 10}, {"width", 20}, {"height", 20}, {"scale", 1.5}}));
  EXPECT_TRUE(t.until([&] { return !t.window().ignore_cursor_events; })) << "the button's spot stays clickable";
  // Well outside the rectangle, so the tracker has to make the overlay click-through again.
  t.app.host().set_cursor_position({300, 300});
  EXPECT_TRUE(t.until([&] { return t.window().ignore_cursor_events; }));

  ASSERT_TRUE(t.call("set_overlay_locked", {{"locked", false}}));
  // Unlocking restores the clicks at once, without waiting for the tracker.
  EXPECT_FALSE(t.window().ignore_cursor_events);
  EXPECT_TRUE(t.until([&] { return !t.app.state().overlay_lock->tracker_running.load(); }));
  // Looked at again after the tracker has ended, because a last pass of it could have switched
  // click-through back on.
  EXPECT_FALSE(t.window().ignore_cursor_events);
  // A later lock starts a new tracker.
  ASSERT_TRUE(t.call("set_overlay_locked", {{"locked", true}}));
  EXPECT_TRUE(t.app.state().overlay_lock->tracker_running.load());
  EXPECT_TRUE(t.window().ignore_cursor_events);
  EXPECT_TRUE(t.app.events("overlay-lock-changed").empty()) << "the command emits nothing";
}

TEST(OverlayLockCommand, WhereTheDesktopMisplacesTheClicksALockLogsItOnceAndTellsTheOverlayEachTime) {
  quorrix::logging::LogCapture log;
  // The limit is set before the app makes its first lock. It pairs a code, which is sent to the
  // overlay, with a text, which goes to the log.
  DesktopApp t([](HeadlessDesktop& d) { d.set_click_through_limit(ClickThroughLimit{"clickPlace", "clicks land away"}); });
  auto told = [&] { return t.app.events("overlay-lock-limit"); };
  ASSERT_TRUE(t.call("set_overlay_locked", {{"locked", true}}));
  ASSERT_TRUE(t.call("set_overlay_locked", {{"locked", false}}));
  EXPECT_EQ(told().size(), 1u) << "an unlock tells nothing";
  // The second lock comes from the hotkey, so both ways of locking are shown to tell the overlay.
  t.desktop->press(kLockHotkeyId);
  ASSERT_TRUE(t.until([&] { return told().size() == 2; }));
  for (const auto& e : told()) {
    EXPECT_EQ(e.payload, "clickPlace");
    EXPECT_EQ(e.label, "main");
  }
  // Two locks were made and two events sent, but the log has one line.
  EXPECT_EQ(log.count(quorrix::logging::Level::Warn, "Overlay lock: clicks land away"), 1u);
  EXPECT_TRUE(t.window().ignore_cursor_events) << "the lock holds all the same";

  // A desktop without such a limit, with its own capture: neither the event nor the warning may
  // appear.
  quorrix::logging::LogCapture quiet;
  DesktopApp plain;
  ASSERT_TRUE(plain.call("set_overlay_locked", {{"locked", true}}));
  EXPECT_TRUE(plain.app.events("overlay-lock-limit").empty());
  EXPECT_EQ(quiet.count_prefix(quorrix::logging::Level::Warn, "Overlay lock"), 0u);
}

TEST(OverlayLockTracker, ALockThatArrivesWhileTheTrackerEndsKeepsItGoing) {
  // The state is set by hand because this moment, a lock between the tracker's last look and its
  // end, cannot be hit reliably with a running tracker.
  OverlayLock state;
  state.tracker_running = true;
  state.locked = true;  // locked again after the tracker's last look
  // True tells the tracker to go on, and tracker_running stays set. If it ended here, the overlay
  // would be locked with nothing left to make the button clickable.
  EXPECT_TRUE(finish_tracker(state));
  EXPECT_TRUE(state.tracker_running.load());

  // With no lock pending the tracker may end, and the cleared flag lets a later lock start a new
  // one.
  state.locked = false;
  EXPECT_FALSE(finish_tracker(state));
  EXPECT_FALSE(state.tracker_running.load());
}

TEST(Hotkeys, TheDefaultsAreGrabbedAndABindingHeldElsewhereLeavesTheOthersWorking) {
  quorrix::logging::LogCapture log;
  // The binding is held before the app tries its grabs, so the refusal happens at startup.
  DesktopApp t([](HeadlessDesktop& d) { d.hold_elsewhere(kDefaultReloadHotkey); });
  using quorrix::logging::Level;
  // The summary does not pass a refused binding off as registered.
  const char* summary =
      "Global hotkeys registered (reload=0x3+0x52, toggle=0x3+0x48, lock=0x3+0x4f) — unavailable: Reload";
  ASSERT_TRUE(t.until([&] { return log.contains(Level::Info, summary); }));
  // One refused binding does not stop the attempts for the two after it.
  EXPECT_EQ(t.desktop->grabbed(), (std::vector<HotkeyBinding>{kDefaultToggleHotkey, kDefaultLockHotkey}));
  EXPECT_TRUE(log.contains(Level::Warn, "Reload hotkey unavailable (mods=0x3 vk=0x52) — already in use by another app"));
  EXPECT_TRUE(log.contains(Level::Info, "Toggle hotkey registered: mods=0x3 vk=0x48"));
  EXPECT_TRUE(log.contains(Level::Info, "Lock hotkey registered: mods=0x3 vk=0x4f"));

  t.desktop->press(kToggleHotkeyId);
  EXPECT_TRUE(t.until([&] { return !t.window().visible; }));
  // Taken away while the overlay is hidden, so that finding it set later proves that showing the
  // window puts it back on top.
  ASSERT_TRUE(t.app.host().set_always_on_top("main", false));
  t.desktop->press(kToggleHotkeyId);
  EXPECT_TRUE(t.until([&] { return t.window().visible; }));
  EXPECT_TRUE(t.until([&] { return t.window().always_on_top; }));
  EXPECT_FALSE(t.window().focused) << "shown again, the overlay leaves the keyboard to the game";
}

// The pages learn which hotkeys do not work from the diagnostics, asked as soon
// as the program runs: the grabs were tried before.
TEST(Hotkeys, TheDiagnosticsNameEveryHotkeyAnotherProgramHolds) {
  DesktopApp t([](HeadlessDesktop& d) {
    d.hold_elsewhere(kDefaultLockHotkey);
    d.hold_elsewhere(kDefaultToggleHotkey);
  });
  auto status = t.call("debug_status");
  ASSERT_TRUE(status) << status.error();
  // The lock binding was held first, yet the toggle is listed first: the list does not follow the
  // order in which the bindings were held.
  EXPECT_EQ((*status)["unavailableHotkeys"],
            Json::parse(R"([{"label": "Ctrl+Alt+H", "settingKey": "dpsMeter.toggleWindowHotkey"},
                            {"label": "Ctrl+Alt+O", "settingKey": "dpsMeter.lockHotkey"}])"));
  EXPECT_EQ(t.desktop->grabbed(), (std::vector<HotkeyBinding>{kDefaultReloadHotkey}));
}

TEST(Hotkeys, TheLockHotkeyTogglesTheLockAndTellsThePages) {
  DesktopApp t;
  auto lock_events = [&] { return t.app.events("overlay-lock-changed"); };
  t.desktop->press(kLockHotkeyId);
  // Asserted, because the lines below index into the list of events.
  ASSERT_TRUE(t.until([&] { return lock_events().size() == 1; }));
  EXPECT_EQ(lock_events()[0].payload, true);
  // An event without a label is meant for every window.
  EXPECT_FALSE(lock_events()[0].label.has_value());
  EXPECT_TRUE(t.window().ignore_cursor_events);

  t.desktop->press(kLockHotkeyId);
  ASSERT_TRUE(t.until([&] { return lock_events().size() == 2; }));
  EXPECT_EQ(lock_events()[1].payload, false);
  EXPECT_FALSE(t.window().ignore_cursor_events);

  // Without the pointer a lock is dropped; an unlock goes on all the same.
  t.desktop->set_pointer_readable(false);
  t.desktop->press(kLockHotkeyId);
  t.desktop->press(kToggleHotkeyId);  // handled after the lock press: a marker
  ASSERT_TRUE(t.until([&] { return !t.window().visible; }));
  EXPECT_TRUE(t.until([&] { return true; }));
  // An event that does not come cannot be waited for. Once the later toggle press has hidden the
  // window, the lock press was handled too, and the count is still two.
  EXPECT_EQ(lock_events().size(), 2u);
  EXPECT_FALSE(t.app.state().overlay_lock->locked.load());

  t.desktop->set_pointer_readable(true);
  t.desktop->press(kLockHotkeyId);
  ASSERT_TRUE(t.until([&] { return lock_events().size() == 3; }));
  // Locked while the pointer could be read, then unlocked when it no longer can. The fourth event
  // shows that the overlay does not stay locked.
  t.desktop->set_pointer_readable(false);
  t.desktop->press(kLockHotkeyId);
  ASSERT_TRUE(t.until([&] { return lock_events().size() == 4; }));
  EXPECT_EQ(lock_events()[3].payload, false);
}

// A binding changed in the settings works at once, the old one let go; one that
// another program holds is said to the pages, and so is the next that works.
TEST(Hotkeys, ABindingChangedInTheSettingsIsTakenAtOnceAndARefusedOneIsSaid) {
  quorrix::logging::LogCapture log;
  using quorrix::logging::Level;
  // The letters are the key codes: J is 0x4a and K is 0x4b in the log lines below.
  const HotkeyBinding held{3, 'J'}, free{3, 'K'};
  DesktopApp t([&](HeadlessDesktop& d) { d.hold_elsewhere(held); });
  // Waits until the default bindings are in place, so the changes below replace existing grabs.
  ASSERT_TRUE(t.until([&] { return log.count_prefix(Level::Info, "Global hotkeys registered") > 0; }));
  // An ASSERT inside a lambda leaves the lambda and not the test; the test then goes on and fails
  // at its next check.
  auto set = [&](const char* key, const char* value) {
    ASSERT_TRUE(t.call("update_settings", {{"key", key}, {"value", value}}));
  };
  auto unavailable = [&] { return (*t.call("debug_status"))["unavailableHotkeys"]; };
  auto told = [&] { return t.app.events("hotkeys-changed"); };

  set("dpsMeter.toggleWindowHotkey", "Ctrl+Alt+K");
  // The order is part of the comparison: the binding grabbed last stands last, behind the two that
  // were left alone.
  ASSERT_TRUE(t.until([&] {
    return t.desktop->grabbed() == std::vector<HotkeyBinding>{kDefaultReloadHotkey, kDefaultLockHotkey, free};
  })) << "the new binding is grabbed and the old one let go";
  EXPECT_TRUE(log.contains(Level::Info, "Toggle hotkey registered: mods=0x3 vk=0x4b"));
  // The id names the action and stays the same when its keys change.
  t.desktop->press(kToggleHotkeyId);
  EXPECT_TRUE(t.until([&] { return !t.window().visible; }));
  EXPECT_TRUE(told().empty()) << "nothing refused, nothing to tell";

  set("dpsMeter.toggleWindowHotkey", "Ctrl+Alt+J");
  const auto refused = Json::parse(R"([{"label": "Ctrl+Alt+J", "settingKey": "dpsMeter.toggleWindowHotkey"}])");
  ASSERT_TRUE(t.until([&] { return told().size() == 1; }));
  EXPECT_EQ(told()[0].payload, refused);
  EXPECT_FALSE(told()[0].label.has_value()) << "every window is told";
  EXPECT_EQ(unavailable(), refused);
  // After the refusal there is no toggle binding at all. Neither the previous Ctrl+Alt+K nor the
  // default is put in its place.
  EXPECT_EQ(t.desktop->grabbed(), (std::vector<HotkeyBinding>{kDefaultReloadHotkey, kDefaultLockHotkey}));
  EXPECT_TRUE(log.contains(Level::Warn, "Toggle hotkey unavailable (mods=0x3 vk=0x4a) — already in use by another app"));

  // A text that is no hotkey gives the default back; another setting leaves the grabs alone.
  set("dpsMeter.toggleWindowHotkey", "nonsense");
  ASSERT_TRUE(t.until([&] { return told().size() == 2; }));
  // An empty list tells the pages that no hotkey is refused any more, so an earlier notice can go.
  EXPECT_EQ(told()[1].payload, Json::array());
  EXPECT_EQ(t.desktop->grabbed(),
            (std::vector<HotkeyBinding>{kDefaultReloadHotkey, kDefaultLockHotkey, kDefaultToggleHotkey}));
  set("dpsMeter.showSupporterColors", "false");
  EXPECT_TRUE(t.until([&] { return true; }));
  // Still three grabs after a setting that has nothing to do with hotkeys.
  EXPECT_EQ(t.desktop->grabbed().size(), 3u);
}

TEST(Hotkeys, AReloadTellsThePagesToClearAndThenSendsTheEmptyMeter) {
  DesktopApp t;
  t.desktop->press(kReloadHotkeyId);
  // The empty meter follows the reset (a tick's own update may come first).
  auto after_reset = [&]() -> std::optional<Json> {
    // Walks the events in order and returns the first meter update after a reset. Updates before
    // it are passed over, since they may still show the old fight, and a reset with a payload
    // other than null does not count.
    bool reset = false;
    for (auto& e : t.app.host().events()) {
      if (e.event == "combat-reset") reset = e.payload.is_null();
      else if (reset && e.event == "dps-update") return e.payload;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(t.until([&] { return after_reset().has_value(); }));
  // The expected value comes from the app's own empty snapshot, so it follows changes to the
  // snapshot's fields.
  EXPECT_EQ(*after_reset(), Json::parse(quorrix::dps_snapshot_json(quorrix::empty_snapshot())));
}

}  // namespace
