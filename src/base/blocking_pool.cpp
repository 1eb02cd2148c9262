#include "base/blocking_pool.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "base/logger.hpp"

namespace quorrix {
namespace {

constexpr std::size_t kThreads = 4;
constexpr std::string_view kTarget = "quorrix_dps_meter_lib::blocking";

// The pool's threads start with its first job; at exit every queued job runs
// before they end (a plain thread_pool would drop what is still queued).
struct Pool {
  asio::thread_pool threads{kThreads};
  ~Pool() { threads.join(); }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void spawn_blocking(std::function<void()> job) {
  asio::post(pool().threads, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      logging::error(kTarget, "Blocking job failed: {}", e.what());
    } catch (...) {
      logging::error(kTarget, "Blocking job failed");
    }
  });
}

}  // namespace quorrix
