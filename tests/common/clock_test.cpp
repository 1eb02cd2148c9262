/*
 * Covers the replaceable clock, the conversion of system time to milliseconds, and the check for
 * the right to capture packets. An override belongs to the thread that sets it; a guard puts back
 * the earlier state at scope end, while set_clock_override lasts until it is cleared.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.hpp"
#include "base/elevation.hpp"

using namespace quorrix;

TEST(Clock, OverrideIsPerThreadAndGuardRestores) {
  {
    ClockOverrideGuard guard(1'700'000'000'123);
    EXPECT_EQ(now_ms(), 1'700'000'000'123);
    EXPECT_EQ(now_ms(), 1'700'000'000'123);
    std::int64_t other = 0;
    // The new thread has no override, so it reads the real clock.
    std::thread([&] { other = now_ms(); }).join();
    EXPECT_GT(other, 1'700'000'000'123);  // system time of 2026
    {
      // Guards nest: leaving this scope brings back the outer guard's time, not the system time.
      ClockOverrideGuard inner(5);
      EXPECT_EQ(now_ms(), 5);
    }
    EXPECT_EQ(now_ms(), 1'700'000'000'123);
  }
  EXPECT_FALSE(current_clock_override().has_value());
  set_clock_override(42);
  EXPECT_EQ(now_ms(), 42);
  clear_clock_override();
  auto a = now_ms();
  auto b = now_ms();
  EXPECT_LE(a, b);
}

// The answer depends on how the tests are started, so only the call itself is exercised.
TEST(Clock, ElevationQueryNeverFails) {
  (void)is_process_elevated();
}

// One second before 1970 plus half a second would be -500 ms; the result is held at 0.
TEST(Clock, SystemTimeToMilliseconds) {
  struct Case {
    std::int64_t seconds, nanos, ms;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1'700'000'000, 999'999'999, 1'700'000'000'999},  // the rest below a millisecond is dropped
      {1'700'000'000, 1'000'000, 1'700'000'000'001},
      {-1, 500'000'000, 0},  // before 1970
  };
  for (const auto& c : cases) EXPECT_EQ(unix_ms(c.seconds, c.nanos), c.ms) << c.seconds << "." << c.nanos;
}

// CAP_NET_RAW is bit 13, hence the mask 0x2000. Only the CapEff line counts: the same bit in
// CapPrm is not enough, and a missing or unreadable mask means no.
TEST(Elevation, CapNetRawInTheEffectiveSetMayCapture) {
  struct Case {
    const char* status;
    bool may_capture;
  };
  const Case cases[] = {
      {"Name:\tmeter\nCapInh:\t0000000000000000\nCapEff:\t0000000000002000\n", true},
      {"CapEff:\t000001ffffffffff\n", true},
      {"CapPrm:\t0000000000002000\nCapEff:\t0000000000000000\n", false},
      {"Name:\tmeter\n", false},
      {"CapEff:\tzz\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::os::status_has_cap_net_raw(c.status), c.may_capture) << c.status;
}
