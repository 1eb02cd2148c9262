// The tool-window commands end to end through meter-headless with two
// monitors: the monitor list, fight windows per fight id with their parked
// requests, monitor errors, and a saved place on a monitor that is gone.
#include <gtest/gtest.h>

#include "app/tool_windows.hpp"
#include "support/headless_meter.hpp"

namespace {

using qxtest::OrderedJson;

// Each monitor is written as size, then offset, with an optional scale after the @; the
// list_monitors reply below reports 1.0 for the monitor without one. The second begins at x 1920,
// where the first ends, so it counts as "right".
const std::string kTwoMonitors = "1920x1080+0+0,2560x1440+1920+0@1.5";

// Replies carry either "ok" or "err" as their one key, so comparing with a whole envelope also
// rules out the other outcome.
OrderedJson ok(OrderedJson v) { return OrderedJson{{"ok", std::move(v)}}; }
OrderedJson err(std::string text) { return OrderedJson{{"err", std::move(text)}}; }
OrderedJson fight_request(std::string id) {
  return {{"payload", {{"kind", "fight"}, {"fightId", std::move(id)}}}};
}

TEST(WindowCommands, MonitorsFightWindowsAndMonitorErrorsThroughTheHeadlessMeter) {
  qxtest::HeadlessMeter m({"--no-capture", "--monitors", kTwoMonitors});
  // Comparing dumped text pins the key order and number spelling too, such as 1.0 rather than 1.
  EXPECT_EQ(m.call("list_monitors").dump(),
            ok(OrderedJson::parse(R"([
              {"height":1080,"index":0,"isPrimary":true,"name":"HEADLESS-1","scaleFactor":1.0,"side":"","width":1920,"x":0,"y":0},
              {"height":1440,"index":1,"isPrimary":false,"name":"HEADLESS-2","scaleFactor":1.5,"side":"right","width":2560,"x":1920,"y":0}
            ])")).dump());

  const std::string spaced = quorrix::app::fight_window_label("a b");
  const std::string underscored = quorrix::app::fight_window_label("a_b");
  EXPECT_EQ(m.call("request_details_view", fight_request("a b")), ok(nullptr));
  // The third argument is the label of the window on whose behalf the call is made. Taking a
  // request also clears it, as the null reply further down shows.
  EXPECT_EQ(m.call("take_pending_details_request", OrderedJson::object(), spaced).dump(),
            R"({"ok":{"fightId":"a b","kind":"fight","seq":1}})");
  EXPECT_EQ(m.call("request_details_view", fight_request("a_b")), ok(nullptr));
  EXPECT_EQ(m.call("tool_window_ready", {{"label", underscored}}), ok(true));
  // The seq runs on across windows: the first request of this window gets 2, not 1.
  EXPECT_EQ(m.call("take_pending_details_request", OrderedJson::object(), underscored).dump(),
            R"({"ok":{"fightId":"a_b","kind":"fight","seq":2}})");
  EXPECT_EQ(m.call("take_pending_details_request", OrderedJson::object(), spaced), ok(nullptr));

  // monitorIndex counts from 0, so with two monitors 2 is the first index out of range.
  EXPECT_EQ(m.call("open_details_window", {{"monitorIndex", 2}}), err("monitor 2 is not connected"));
  EXPECT_EQ(m.call("open_details_window", {{"monitorIndex", 1}}), ok(nullptr));
  EXPECT_EQ(m.call("details_window_ready", OrderedJson::object(), "details"), ok(nullptr));
  // The event's number counts from 1, so monitorIndex 1 is announced as number 2.
  EXPECT_EQ(m.wait_event("details-placed").dump(),
            R"({"event":"details-placed","label":"details","payload":{"height":1440,"isPrimary":false,"number":2,"width":2560}})");
  EXPECT_EQ(m.finish(), 0) << m.log();
}

TEST(WindowCommands, APlaceSavedOnAMonitorThatIsGoneIsNotRestored) {
  qxtest::TempDir dir;
  const auto data = (dir / "data").string();
  {
    // The inner scope ends this meter before the next one opens the same data folder.
    qxtest::HeadlessMeter m({"--no-capture", "--data-dir", data, "--monitors", kTwoMonitors});
    // The x of 3000 lies on the second monitor, which spans 1920 to 4479, and beyond the first,
    // which ends at 1919.
    for (auto [key, value] : {std::pair{"x", "3000"}, {"y", "100"}, {"w", "900"}, {"h", "600"}})
      ASSERT_EQ(m.call("update_settings", {{"key", std::string("window.history.") + key}, {"value", value}}), ok(nullptr));
    ASSERT_EQ(m.finish(), 0) << m.log();
  }
  qxtest::HeadlessMeter m({"--no-capture", "--data-dir", data, "--monitors", "1920x1080+0+0"});
  EXPECT_EQ(m.call("request_details_view", {{"payload", {{"kind", "history"}}}}), ok(nullptr));
  EXPECT_EQ(m.call("tool_window_ready", {{"label", "history"}}), ok(true));
  ASSERT_EQ(m.finish(), 0);
  EXPECT_NE(m.log().find("history window: saved position 3000,100 is off-desktop; ignoring"), std::string::npos) << m.log();
}

}  // namespace
