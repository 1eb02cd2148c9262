#include <gtest/gtest.h>

#include <thread>

#include "common/clock.hpp"

using namespace quorrix;

TEST(Clock, OverrideIsPerThreadAndGuardRestores) {
  {
    ClockOverrideGuard guard(1'700'000'000'123);
    EXPECT_EQ(now_ms(), 1'700'000'000'123);
    EXPECT_EQ(now_ms(), 1'700'000'000'123);
    std::int64_t other = 0;
    std::thread([&] { other = now_ms(); }).join();
    EXPECT_GT(other, 1'700'000'000'123);  // system time of 2026
    {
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

TEST(Clock, ElevationQueryNeverFails) {
  (void)is_process_elevated();
}
