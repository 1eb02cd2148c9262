/*
 * Schedules one delayed attempt on the loop clock to open the details window without forcing its
 * placement; a failure is only logged.
 */
#include "app/details_reopen.hpp"

#include <chrono>

#include "app/details_windows.hpp"
#include "app/loop_clock.hpp"
#include "base/logger.hpp"

namespace quorrix::app {

namespace {
constexpr std::chrono::milliseconds kReopenDelay{600};
}

void details_reopen_task(const App& app, std::uint64_t monitor_index) {
  auto clock = loop_clock(app);
  // The timer holds the application weakly, so a reopen still waiting at exit does nothing.
  clock->wake_at(clock->now() + kReopenDelay, [weak = app.weak(), monitor_index] {
    auto a = weak.lock();
    if (!a) return;
    // The setting stays, so the next start tries again.
    if (auto opened = open_details_on_monitor(*a, monitor_index, false); !opened)
      logging::warn("quorrix_dps_meter_lib::app::windows", "details window reopen failed: {}", opened.error());
  });
}

}  // namespace quorrix::app
