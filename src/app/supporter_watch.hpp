#pragma once
// Re-reads the local supporter roster override every 15 s.
#include "app/app.hpp"

namespace quorrix::app {

// Starts the watch on the runtime and returns.
void supporter_override_watch_task(const App& app);

}  // namespace quorrix::app
