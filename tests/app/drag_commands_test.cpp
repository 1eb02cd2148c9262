// Moving and resizing windows at the page's request, over the fake desktop.
#include <gtest/gtest.h>

#include <optional>

#include "app/window_drag.hpp"
#include "support/desktop_app.hpp"

namespace {

using namespace quorrix::app;
using qxtest::DesktopApp;

// Returns void because ASSERT_TRUE needs it. A failure leaves only this helper, and the calling
// test goes on.
void open_tool_window(DesktopApp& t, const std::string& label) {
  WindowSpec spec;
  spec.label = label;
  ASSERT_TRUE(t.app.host().create_window(spec));
}

TEST(DragCommands, TheOverlayMovesOnlyWhileUnlockedAndToolWindowsOnlyThemselves) {
  DesktopApp t;
  open_tool_window(t, "history");
  // The third argument is the window that asks. This drag is recorded for "main" although
  // "history" asks: the command moves the overlay whoever calls it.
  EXPECT_EQ(*t.call("start_drag", {}, "history"), nullptr);
  EXPECT_EQ(*t.call("start_tool_drag", {}, "history"), nullptr);
  EXPECT_EQ(*t.call("start_tool_drag", {}, "main"), nullptr);
  ASSERT_TRUE(t.call("set_overlay_locked", {{"locked", true}}));
  EXPECT_EQ(*t.call("start_drag"), nullptr);
  // Four calls, two drags: the tool drag asked by "main" and the overlay drag after locking both
  // answer null and move nothing, so only this record tells them from the ones that worked. An
  // empty edge means a move.
  EXPECT_EQ(t.desktop->drags(), (std::vector<RecordedDrag>{{"main", {}, {}}, {"history", {}, {}}}));
}

TEST(DragCommands, AToolWindowResizesAtTheEdgeItNamesWithOneSettleWatchAtATime) {
  DesktopApp t;
  open_tool_window(t, "settings");
  EXPECT_EQ(*t.call("begin_tool_resize", {{"edge", "se"}}, "settings"), nullptr);
  EXPECT_EQ(*t.call("begin_tool_resize", {{"edge", "n"}}, "settings"), nullptr);
  EXPECT_EQ(*t.call("begin_tool_resize", {{"edge", "w"}}, "main"), nullptr);
  EXPECT_EQ(t.desktop->drags(), (std::vector<RecordedDrag>{{"settings", ResizeEdge::SouthEast, {}},
                                                           {"settings", ResizeEdge::North, {}}}));
  // The watch removes its entry while the test is polling, so the set is read under the same lock.
  auto watched = [&] {
    auto drags = t.app.app().shared<DragState>();
    std::lock_guard lock(drags->mu);
    return drags->watched.size();
  };
  // Two resizes of "settings" were started, yet it is watched once; the request from "main" added
  // no watch.
  EXPECT_EQ(watched(), 1u);
  // The size never changes, so the watch ends after its ten equal reads.
  EXPECT_TRUE(t.until([&] { return watched() == 0; }));

  // An unknown edge is an error, unlike the wrong window above, which gets a null answer.
  auto bad = t.call("begin_tool_resize", {{"edge", "middle"}}, "settings");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("edge"), std::string::npos) << bad.error();
  EXPECT_FALSE(t.call("begin_tool_resize", {}, "settings"));
}

TEST(SizeSettle, EndsAfterTenEqualReadsAndStartsOverOnAChangeOrAFailedRead) {
  const PhysicalSize a{400, 300}, b{500, 300};
  SizeSettle settle(a);
  // The size given at the start does not count as a read: nine equal ones leave the watch running,
  // and a tenth would end it.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(settle.feed(a));
  EXPECT_FALSE(settle.feed(b)) << "a change starts the count again";
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(settle.feed(b));
  EXPECT_FALSE(settle.feed(std::nullopt)) << "a failed read forgets the size";
  // Failed reads are equal to each other, so the tenth after the first one ends the watch.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(settle.feed(std::nullopt));
  EXPECT_TRUE(settle.feed(std::nullopt)) << "a closed window ends the watch";

  // The width alternates between 100 and 101, so no two reads in a row are equal and only the cap
  // on reads can end this loop.
  SizeSettle moving(std::nullopt);
  int reads = 0;
  while (!moving.feed(PhysicalSize{std::uint32_t(100 + reads % 2), 100})) ++reads;
  EXPECT_EQ(moving.reads(), SizeSettle::kMaxReads);
}

TEST(DragCommands, TheOverlaysResizeDragKeepsItsMinimumAndACancelRestoresTheSize) {
  DesktopApp t;
  EXPECT_EQ(*t.call("compositor_resize_supported"), true);
  ASSERT_TRUE(t.app.host().set_size("main", {400, 300}));
  // The minimum is scaled and rounded up: 200.2 x 1.5 = 300.3 gives 301, and 100 x 1.5 gives 150.
  // The size at this moment is what a cancel brings back.
  EXPECT_EQ(*t.call("begin_window_resize", {{"minWidth", 200.2}, {"minHeight", 100}, {"scale", 1.5}}), nullptr);
  ASSERT_TRUE(t.app.host().set_size("main", {700, 500}));  // the window manager's resize
  EXPECT_EQ(*t.call("finish_window_resize", {{"cancel", true}}), true);
  EXPECT_EQ(t.window().size, (PhysicalSize{400, 300}));

  // A scale of 0 counts as 1, so the minimum stays 200 x 100.
  EXPECT_EQ(*t.call("begin_window_resize", {{"minWidth", 200}, {"minHeight", 100}, {"scale", 0}}), nullptr);
  ASSERT_TRUE(t.app.host().set_size("main", {700, 500}));
  EXPECT_EQ(*t.call("finish_window_resize", {{"cancel", false}}), true);
  EXPECT_EQ(t.window().size, (PhysicalSize{700, 500}));
  EXPECT_EQ(*t.call("finish_window_resize", {{"cancel", true}}), true) << "no drag running: nothing to restore";
  EXPECT_EQ(t.window().size, (PhysicalSize{700, 500}));

  EXPECT_EQ(t.desktop->drags(), (std::vector<RecordedDrag>{{"main", ResizeEdge::SouthEast, PhysicalSize{301, 150}},
                                                           {"main", ResizeEdge::SouthEast, PhysicalSize{200, 100}}}));
  // The third finish, with no drag running, still reaches the desktop.
  EXPECT_EQ(t.desktop->ended_resizes(), 3);
  EXPECT_FALSE(t.call("finish_window_resize"));
  // The scale is required here, while resize_window does without it.
  EXPECT_FALSE(t.call("begin_window_resize", {{"minWidth", 1}, {"minHeight", 1}}));
}

TEST(DragCommands, ResizeWindowSetsTheOverlaysSizeFromPageNumbersCutToTheScreen) {
  struct Case {
    Json args;
    PhysicalSize size;
  } cases[] = {
      {{{"width", 300}, {"height", 200}, {"scale", 1.25}}, {375, 250}},
      {{{"width", 300.1}, {"height", 200}, {"scale", 1.5}}, {451, 300}},
      {{{"width", 300}, {"height", 200}}, {300, 200}},
      {{{"width", 300}, {"height", 200}, {"scale", 0}}, {300, 200}},
      {{{"width", 1e300}, {"height", 4e9}, {"scale", 2}}, {1920, 1080}},
      {{{"width", -5}, {"height", 10}, {"scale", 1}}, {0, 10}},
  };
  // A new app for each row, so that a call that does nothing cannot pass on the size left by the
  // row before. Sizes round up (300.1 x 1.5 = 450.15 gives 451), stop at the fake screen's 1920 x
  // 1080, and a negative width becomes 0.
  for (const auto& c : cases) {
    DesktopApp t;
    EXPECT_EQ(*t.call("resize_window", c.args), nullptr);
    EXPECT_EQ(t.window().size, c.size) << c.args.dump();
  }
}

TEST(DragCommands, ResizeWindowLeavesTheOverlayAloneForNumbersThatAreNotFinite) {
  DesktopApp t;
  ASSERT_TRUE(t.app.host().set_size("main", {400, 300}));
  const double inf = std::numeric_limits<double>::infinity();
  // The last row pairs an infinite width with scale 0, so the check must hold on the scale's
  // fallback path too.
  for (auto [w, h, s] : {std::tuple{std::nan(""), 10.0, 1.0}, {10.0, inf, 1.0}, {inf, 10.0, 0.0}}) {
    EXPECT_EQ(*t.call("resize_window", {{"width", w}, {"height", h}, {"scale", s}}), nullptr);
  }
  EXPECT_EQ(t.window().size, (PhysicalSize{400, 300}));
}

}  // namespace
