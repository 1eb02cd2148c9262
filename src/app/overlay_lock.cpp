/*
 * Lets the pointer pass through the main window while the overlay is locked, except over the lock
 * button. set_overlay_locked applies the state and starts a tracker, a chain of delayed runtime
 * tasks that each test the pointer, post the result to the host's loop and schedule the next.
 * After an unlock the chain makes a final apply and ends through finish_tracker.
 */
#include "app/overlay_lock.hpp"

#include <chrono>
#include <cmath>
#include <memory>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/desktop.hpp"
#include "base/logger.hpp"

namespace quorrix::app {

namespace {

constexpr const char* kLog = "quorrix::app::overlay_lock";
constexpr std::chrono::milliseconds kTrackerPeriod{50};

bool cursor_over_lock_button(const App& app, OverlayLock& state) {
  auto cursor = pointer_position(app);
  // An unknown pointer, button rectangle or window position counts as not over the button, so a
  // locked window stays click-through.
  if (!cursor) return false;
  std::optional<LockButtonRect> rect;
  {
    std::lock_guard lock(state.lock_button_mu);
    rect = state.lock_button;
  }
  if (!rect) return false;
  auto client = app.host().inner_position("main");
  if (!client) return false;
  return lock_button_contains(*rect, *client, *cursor);
}

// The host's loop carries out every apply, so the mutex is only ever taken
// there and never held while another thread waits for that loop.
void apply_on_host_thread(const App& app, const std::shared_ptr<OverlayLock>& state, bool over_button) {
  // over_button is fixed when the pass runs, but apply_click_through reads the lock flag afresh,
  // so an unlock made in between still wins.
  app.host().post([weak = app.weak(), state, over_button] {
    if (auto a = weak.lock()) apply_click_through(*a, *state, over_button);
  });
}

void tracker_pass(WeakApp weak, std::shared_ptr<OverlayLock> state);

void schedule_tracker_pass(const App& app, std::shared_ptr<OverlayLock> state) {
  app.runtime().spawn_after(kTrackerPeriod, [weak = app.weak(), state = std::move(state)] { tracker_pass(weak, state); });
}

// One pass every 50 ms while the lock is on; the flag is cleared only after the
// final apply.
void tracker_pass(WeakApp weak, std::shared_ptr<OverlayLock> state) {
  auto app = weak.lock();
  if (!app) {
    state->tracker_running.store(false);
    return;
  }
  if (state->locked.load() && !app->stopping()) {
    apply_on_host_thread(*app, state, cursor_over_lock_button(*app, *state));
    schedule_tracker_pass(*app, std::move(state));
    return;
  }
  apply_on_host_thread(*app, state, false);
  // A lock set during this last pass may have found the tracker still marked as running and
  // started none; finish_tracker then reports true and the chain goes on.
  if (finish_tracker(*state) && !app->stopping()) schedule_tracker_pass(*app, std::move(state));
}

void tell_click_through_limit(const App& app, OverlayLock& state) {
  auto& desktop = app.platform().desktop;
  auto limit = desktop ? desktop->click_through_limit() : std::nullopt;
  if (!limit) return;
  // The warning is logged once per state, while the page is told at each locking.
  if (!state.limit_logged.exchange(true)) logging::warn(kLog, "Overlay lock: {}", limit->text);
  app.emit_to("main", "overlay-lock-limit", limit->code);
}

}  // namespace

Result<PhysicalPosition> pointer_position(const App& app) {
  if (auto& desktop = app.platform().desktop) return desktop->cursor_position();
  return app.host().cursor_position();
}

// Scales the rectangle and shifts it by the window's position; right and bottom edges are outside.
// With x 10, width 20, scale 1.5 and client.x 100, it covers 115 up to but not including 145.
bool lock_button_contains(const LockButtonRect& r, PhysicalPosition client, PhysicalPosition cursor) {
  const double left = r.x * r.scale + client.x;
  const double right = r.width * r.scale + left;
  const double top = r.y * r.scale + client.y;
  const double bottom = r.height * r.scale + top;
  const double cx = cursor.x, cy = cursor.y;
  return left <= cx && cx < right && top <= cy && cy < bottom;
}

bool finish_tracker(OverlayLock& state) {
  // Clear first, then read the lock flag: the other order could miss a lock set in between. If
  // set_overlay_locked also tries to start a tracker, the exchange lets just one succeed.
  state.tracker_running.store(false);
  return state.locked.load() && !state.tracker_running.exchange(true);
}

void store_lock_button_rect(OverlayLock& state, LockButtonRect rect) {
  std::lock_guard lock(state.lock_button_mu);
  // NaN, infinity, zero and negative scales become 1.0, since they would spoil the hit test.
  if (!(std::isfinite(rect.scale) && rect.scale > 0)) rect.scale = 1.0;
  state.lock_button = rect;
}

void apply_click_through(const App& app, OverlayLock& state, bool over_button) {
  std::lock_guard lock(state.click_through_mu);
  const bool wanted = state.locked.load() && !over_button;
  // Tracker passes repeat every 50 ms, so an unchanged state skips the host call.
  if (state.click_through == wanted) return;
  if (!app.host().has_window("main")) return;
  // Recorded only on success, so a later pass tries again after a failure.
  if (app.host().set_ignore_cursor_events("main", wanted)) state.click_through = wanted;
}

void set_overlay_locked(const App& app, bool locked) {
  auto state = app.state();
  if (!state) return;
  auto lock = state->overlay_lock;
  // Must precede the tracker_running exchange below, because finish_tracker relies on seeing this
  // flag.
  lock->locked.exchange(locked);
  apply_click_through(app, *lock, false);
  logging::info(kLog, "Overlay {}", locked ? "locked (click-through)" : "unlocked");
  if (locked) tell_click_through_limit(app, *lock);
  if (locked && !lock->tracker_running.exchange(true)) schedule_tracker_pass(app, lock);
}

}  // namespace quorrix::app
