#pragma once
// Saving finished fights: before combat data is cleared, at exit, and every
// 30 s in the background.
#include "app/app.hpp"

namespace quorrix::app {

// Saves the running and finished fights with force; takes history_lock, then
// the calculator's mutex. Runs on the caller's thread.
void flush_fights_before_clear(const App& app);
// Starts the 30 s maintenance pass on the runtime and returns.
void history_maintenance_task(const App& app);

}  // namespace quorrix::app
