#pragma once
// The process-wide pool for work that reads or writes files or computes fights,
// so that it never runs on the caller's thread.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "base/result.hpp"

namespace quorrix {

// Queues `job` on the pool and returns at once. Jobs queued before the process
// exits are finished before the pool's threads end. A job that throws is logged.
void spawn_blocking(std::function<void()> job);

// Queues `job` and gives its result when it has run; what the job throws comes
// back as the error, in the exception's own text.
template <class F>
auto run_blocking(F job) -> std::future<Result<std::invoke_result_t<F&>>> {
  using T = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto result = promise->get_future();
  spawn_blocking([promise, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        promise->set_value(Result<void>{});
      } else {
        promise->set_value(Result<T>(job()));
      }
    } catch (const std::exception& e) {
      promise->set_value(Err(e.what()));
    } catch (...) {
      promise->set_value(Err("the job failed with an unknown exception"));
    }
  });
  return result;
}

}  // namespace quorrix
