/*
 * Answers the time from the calling thread's override when it has one, else from the system clock.
 */
#include "base/clock.hpp"

#include "base/system_clock.hpp"

namespace quorrix {
namespace {
thread_local std::optional<std::int64_t> t_override;
}

std::int64_t now_ms() {
  if (t_override) return *t_override;
  return system_time_ms();
}

std::int64_t unix_ms(std::int64_t seconds, std::int64_t nanos) {
  if (seconds < 0) return 0;
  // 2 s and 1,500,000 ns give 2001.
  return seconds * 1000 + nanos / 1'000'000;
}

void set_clock_override(std::int64_t ms) { t_override = ms; }
void clear_clock_override() { t_override.reset(); }
std::optional<std::int64_t> current_clock_override() { return t_override; }

// The old state is saved before the new one is set, so nested guards unwind in order, back to no
// override if there was none.
ClockOverrideGuard::ClockOverrideGuard(std::int64_t ms) : previous_(t_override) { t_override = ms; }
ClockOverrideGuard::~ClockOverrideGuard() { t_override = previous_; }

}  // namespace quorrix
