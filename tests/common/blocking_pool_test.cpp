/*
 * Checks that run_blocking moves a job to another thread and hands back its outcome as a Result,
 * turning anything thrown into an error text.
 */
#include "base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quorrix {
namespace {

TEST(BlockingPool, ResultsAndThrownErrorsComeBack) {
  const auto caller = std::this_thread::get_id();
  // Yields -1 if the job runs on the calling thread, so 42 also proves the switch.
  auto value = run_blocking([caller] { return std::this_thread::get_id() != caller ? 42 : -1; });
  auto nothing = run_blocking([] {});
  auto thrown = run_blocking([]() -> int { throw std::runtime_error("disk full"); });
  // An int carries no what() text, so a fixed message must stand in.
  auto odd = run_blocking([]() -> std::string { throw 7; });

  EXPECT_EQ(value.get(), Result<int>(42));
  EXPECT_TRUE(nothing.get().has_value());
  const auto failed = thrown.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  const auto unknown = odd.get();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "the job failed with an unknown exception");
}

}  // namespace
}  // namespace quorrix
