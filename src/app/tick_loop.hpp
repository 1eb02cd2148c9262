#pragma once
// The 500 ms user-interface loop: snapshots to every window, ping, auto-hide
// and window geometry.
#include "app/app.hpp"

namespace quorrix::app {

// Starts the loop on the runtime and returns.
void ui_tick_loop(const App& app);

}  // namespace quorrix::app
