#pragma once
// The 500 ms user-interface loop: snapshots to every window, ping, auto-hide
// and window geometry.
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/app.hpp"

namespace quorrix::app {

inline constexpr std::chrono::milliseconds kTickPeriod{500};

// Starts the loop on the application's loop clock and returns. The first tick
// comes at once; later ones stay on the 500 ms grid counted from it.
void ui_tick_loop(const App& app);

// The deadline after a tick that was due at `due` and fired at `fired`, on the
// grid that starts at `origin`: the next grid point, or, when that has passed
// already (ticks were missed), the first grid point after `fired`.
std::chrono::milliseconds next_tick_deadline(std::chrono::milliseconds origin, std::chrono::milliseconds due,
                                             std::chrono::milliseconds fired);

// Whether the rectangle holds some monitor whole; false without monitors.
bool covers_whole_monitor(const App& app, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// The monitor that dpsMeter.detailsMonitor names for the live details window.
std::optional<std::uint64_t> details_monitor_setting(const App& app);

}  // namespace quorrix::app
