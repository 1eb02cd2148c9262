/*
 * Turns CLOCK_REALTIME into Unix milliseconds; a failed read gives 0.
 */
#include "base/system_clock.hpp"

#include <ctime>

#include "base/clock.hpp"

namespace quorrix {

std::int64_t system_time_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return unix_ms(ts.tv_sec, ts.tv_nsec);
}

}  // namespace quorrix
