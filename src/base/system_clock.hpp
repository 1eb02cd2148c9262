#pragma once
// The system clock in Unix ms for the parts that must not follow the per-thread
// override (capture, port detector, ping, dispatch loop), injectable for tests.
#include <cstdint>
#include <functional>

namespace quorrix {

using MsClock = std::function<std::int64_t()>;

// Milliseconds since 1970 (UTC); 0 when the clock reads earlier.
std::int64_t system_time_ms();

}  // namespace quorrix
