#pragma once
// The one wall clock of the combat state. Each thread may put a time of its own
// in place of the system clock, so re-decoded packets carry their capture times.
#include <cstdint>
#include <optional>

namespace quorrix {

std::int64_t now_ms();
// Milliseconds of a time given as seconds and nanoseconds (a system time since
// 1970, or a monotonic reading); the sub-millisecond rest is dropped and a
// negative seconds count gives 0.
std::int64_t unix_ms(std::int64_t seconds, std::int64_t nanos);
void set_clock_override(std::int64_t ms);
void clear_clock_override();
std::optional<std::int64_t> current_clock_override();

// Sets the override for one scope and restores the previous state on exit, so an
// override can never leak into the next job of a pool thread.
class ClockOverrideGuard {
 public:
  explicit ClockOverrideGuard(std::int64_t ms);
  ~ClockOverrideGuard();
  ClockOverrideGuard(const ClockOverrideGuard&) = delete;
  ClockOverrideGuard& operator=(const ClockOverrideGuard&) = delete;
 private:
  std::optional<std::int64_t> previous_;
};

// "May capture": effective uid 0 or CAP_NET_RAW in the effective set.
bool is_process_elevated();

}  // namespace quorrix
