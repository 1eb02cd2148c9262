// Commands of the overlay lock.
#include "app/app_state.hpp"
#include "app/commands/handlers.hpp"
#include "app/overlay_lock.hpp"

namespace quorrix::app::commands {

Answer set_overlay_locked(Call& call) {
  auto locked = QX_TRY(call.args().boolean("locked"));
  // The two-argument overload that takes the App does the work; a failed read of `locked` has
  // already returned, so the lock then stays as it was.
  set_overlay_locked(call.app(), locked);
  return nullptr;
}

Answer is_overlay_locked(Call& call) {
  auto state = QX_TRY(call.state());
  return state->overlay_lock->locked.load();
}

// Support is probed anew on each call: it holds just when the pointer's position can be read now.
Answer overlay_lock_supported(Call& call) { return pointer_position(call.app()).has_value(); }

Answer set_lock_button_rect(Call& call) {
  auto state = QX_TRY(call.state());
  LockButtonRect rect;
  rect.x = QX_TRY(call.args().f64("x"));
  rect.y = QX_TRY(call.args().f64("y"));
  rect.width = QX_TRY(call.args().f64("width"));
  rect.height = QX_TRY(call.args().f64("height"));
  rect.scale = QX_TRY(call.args().f64("scale"));
  // Stored only after all five numbers are read, so a bad argument leaves the earlier rectangle
  // whole.
  store_lock_button_rect(*state->overlay_lock, rect);
  return nullptr;
}

}  // namespace quorrix::app::commands
