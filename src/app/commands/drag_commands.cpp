// Commands of window dragging and resizing.
#include <cmath>

#include "app/app_state.hpp"
#include "app/commands/handlers.hpp"
#include "app/desktop.hpp"
#include "app/window_drag.hpp"

namespace quorrix::app::commands {

namespace {

constexpr const char* kMain = "main";

DesktopServices* desktop_of(const Call& call) { return call.app().platform().desktop.get(); }

// NaN, infinity, zero and negative scales all become 1.0, so the length conversion gets a finite
// positive factor.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// The member pointer picks width or height of the desktop extent; when the extent is unknown, the
// limit is UINT32_MAX, which bounds nothing.
std::uint32_t screen_limit(const App& app, std::uint32_t PhysicalSize::*side) {
  auto extent = desktop_extent(app);
  return extent ? (*extent).*side : UINT32_MAX;
}

}  // namespace

Answer start_drag(Call& call) {
  auto state = QX_TRY(call.state());
  // A locked overlay stays put, and the page still gets a plain success.
  if (state->overlay_lock->locked.load()) return nullptr;
  auto* desktop = desktop_of(call);
  if (desktop && call.app().host().has_window(kMain)) (void)desktop->begin_move_drag(kMain);
  return nullptr;
}

Answer start_tool_drag(Call& call) {
  // The main window is turned away because its drag goes through start_drag, which honours the
  // overlay lock.
  if (call.window() == kMain) return nullptr;
  if (auto* desktop = desktop_of(call)) (void)desktop->begin_move_drag(call.window());
  return nullptr;
}

Answer begin_tool_resize(Call& call) {
  auto edge_name = QX_TRY(call.args().string("edge"));
  auto edge = resize_edge_of(edge_name);
  // Checked before the window, so a bad edge is an argument error even when the main window asks.
  if (!edge) return Err(call.args().fail("edge", "expected one of n, s, e, w, ne, nw, se, sw, found \"" + edge_name + "\""));
  if (call.window() == kMain) return nullptr;
  auto* desktop = desktop_of(call);
  // The watch starts only once the desktop reports that the resize began.
  if (!desktop || !desktop->begin_resize_drag(call.window(), *edge, std::nullopt)) return nullptr;
  watch_tool_resize(call.app(), call.window());
  return nullptr;
}

Answer begin_window_resize(Call& call) {
  auto min_width = QX_TRY(call.args().f64("minWidth"));
  auto min_height = QX_TRY(call.args().f64("minHeight"));
  auto scale = usable_scale(QX_TRY(call.args().f64("scale")));
  const App& app = call.app();
  auto* desktop = desktop_of(call);
  if (!desktop || !app.host().has_window(kMain)) return nullptr;
  // The minimum is passed only when both sides convert; one bad side leaves the resize without any
  // minimum.
  std::optional<PhysicalSize> min_size;
  auto w = physical_length(min_width, scale, screen_limit(app, &PhysicalSize::width));
  auto h = physical_length(min_height, scale, screen_limit(app, &PhysicalSize::height));
  if (w && h) min_size = PhysicalSize{*w, *h};
  // Taken before the drag can change it, for a later cancel. If the size can't be read, the stored
  // value is cleared, so a cancel can't restore one left from an earlier resize.
  auto before = app.host().inner_size(kMain);
  {
    auto drags = app.shared<DragState>();
    std::lock_guard lock(drags->mu);
    drags->size_before_resize = before ? std::optional<PhysicalSize>(*before) : std::nullopt;
  }
  (void)desktop->begin_resize_drag(kMain, ResizeEdge::SouthEast, min_size);
  return nullptr;
}

Answer finish_window_resize(Call& call) {
  auto cancel = QX_TRY(call.args().boolean("cancel"));
  const App& app = call.app();
  std::optional<PhysicalSize> before;
  {
    auto drags = app.shared<DragState>();
    std::lock_guard lock(drags->mu);
    // Taking the size out also clears it, so a second finish with cancel has nothing to restore.
    before = std::exchange(drags->size_before_resize, std::nullopt);
  }
  if (auto* desktop = desktop_of(call)) (void)desktop->end_resize_drag(kMain);
  // Comes after the drag has been ended; without a stored size a cancel leaves the window as it
  // is.
  if (cancel && before) (void)app.host().set_size(kMain, *before);
  return true;
}

Answer resize_window(Call& call) {
  auto width = QX_TRY(call.args().f64("width"));
  auto height = QX_TRY(call.args().f64("height"));
  auto scale = QX_TRY(call.args().opt_f64("scale"));
  const App& app = call.app();
  if (!app.host().has_window(kMain)) return nullptr;
  const auto max_w = screen_limit(app, &PhysicalSize::width);
  const auto max_h = screen_limit(app, &PhysicalSize::height);
  // With a usable scale the size is set in physical pixels. An absent, zero or non-finite scale
  // falls through to the logical size below, rather than counting as 1.0 as in
  // begin_window_resize.
  if (scale && std::isfinite(*scale) && *scale > 0) {
    auto w = physical_length(width, *scale, max_w);
    auto h = physical_length(height, *scale, max_h);
    if (w && h) (void)app.host().set_size(kMain, PhysicalSize{*w, *h});
    return nullptr;
  }
  // std::clamp passes NaN through unchanged, so non-finite sizes have to be stopped first.
  if (!std::isfinite(width) || !std::isfinite(height)) return nullptr;
  (void)app.host().set_logical_size(kMain, std::clamp(width, 0.0, double(max_w)), std::clamp(height, 0.0, double(max_h)));
  return nullptr;
}

Answer compositor_resize_supported(Call&) { return true; }

}  // namespace quorrix::app::commands
