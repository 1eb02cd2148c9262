#pragma once
// Reopens the live details window on the monitor the settings name.
#include <cstdint>

#include "app/app.hpp"

namespace quorrix::app {

// Starts the reopen on the runtime and returns.
void details_reopen_task(const App& app, std::uint64_t monitor_index);

}  // namespace quorrix::app
