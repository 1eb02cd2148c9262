#pragma once
// The overlay lock: while locked, clicks pass through the overlay to the game,
// except over the page's lock button, which a tracker keeps clickable.
// Switched only through set_overlay_locked.
#include <atomic>
#include <mutex>
#include <optional>

#include "app/window_host.hpp"

namespace quorrix::app {

class App;

// Where the page draws its lock button: page pixels from the viewport's
// top-left corner, and physical pixels per page pixel.
struct LockButtonRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1.0;  // finite and > 0 once stored
};

struct OverlayLock {
  std::mutex lock_button_mu;
  std::optional<LockButtonRect> lock_button;  // none until the page sends one
  std::mutex click_through_mu;
  // The ignore-cursor value last applied to the overlay; none before the first.
  std::optional<bool> click_through;
  std::atomic<bool> locked{false};
  // A tracker is running or starting.
  std::atomic<bool> tracker_running{false};
  // The log said what the desktop does wrong with the lock's clicks.
  std::atomic<bool> limit_logged{false};
};

// The whole switch: the flag, click-through at once, the tracker while locked.
// Does nothing before setup. Where the desktop is known to misplace the clicks
// that pass the overlay, a lock logs so once and tells the overlay's page each
// time (`overlay-lock-limit`, the limit's code); it emits nothing else.
void set_overlay_locked(const App& app, bool locked);

// Sets the overlay's ignore-cursor to (locked and not over the button) when it
// differs from the value last applied. Runs on the host's user-interface
// thread, so the host call never waits while the mutex is held.
void apply_click_through(const App& app, OverlayLock& state, bool over_button);

// The end of a tracker that saw the lock off: clears `tracker_running`, then
// answers true (the flag set again) when a lock came in meanwhile, which found
// the flag still set and started no tracker, so this one carries on.
bool finish_tracker(OverlayLock& state);

// The rectangle stored whole; a scale that is not finite and > 0 becomes 1.
void store_lock_button_rect(OverlayLock& state, LockButtonRect rect);

// Whether the cursor lies inside the button of a client area at `client`: the
// left and top edges belong to it, the right and bottom ones do not.
bool lock_button_contains(const LockButtonRect& rect, PhysicalPosition client, PhysicalPosition cursor);

// The pointer, from the desktop when the platform has one, else from the host.
Result<PhysicalPosition> pointer_position(const App& app);

}  // namespace quorrix::app
