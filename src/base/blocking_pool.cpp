#include "base/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/logger.hpp"

namespace quorrix {
namespace {

constexpr int kThreads = 4;

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) {
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { run(); });
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every queued job is done
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        logging::error("quorrix_dps_meter_lib::blocking", "Blocking job failed: {}", e.what());
      } catch (...) {
        logging::error("quorrix_dps_meter_lib::blocking", "Blocking job failed");
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void spawn_blocking(std::function<void()> job) { pool().post(std::move(job)); }

}  // namespace quorrix
