#pragma once
// A loop clock whose time moves only when the test moves it. Wake-ups that
// come due fire one at a time, and the test waits until the loop that woke has
// asked for its next wake-up, so ticks and passes never overlap and every
// assertion sees a finished tick.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "app/loop_clock.hpp"

namespace qxtest {

class FakeLoopClock : public quorrix::app::LoopClock {
 public:
  using ms = std::chrono::milliseconds;

  ms now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void wake_at(ms deadline, std::function<void()> task) override {
    std::unique_lock lock(mu_);
    if (deadline <= now_) {
      lock.unlock();
      task();
      return;
    }
    pending_.push_back({deadline, next_order_++, std::move(task)});
    changed_.notify_all();
  }

  // Moves the time to `t` and fires what is due by then, earliest first,
  // waiting after each for its loop's next wake-up.
  void advance_to(ms t) {
    std::unique_lock lock(mu_);
    now_ = t;
    while (auto task = take_due(lock)) {
      const std::size_t before = pending_.size() + 1;
      lock.unlock();
      task();
      lock.lock();
      changed_.wait(lock, [&] { return pending_.size() >= before; });
    }
  }

  // Moves the time without firing anything.
  void set_now(ms t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

  // Fires what is due without waiting for the loops.
  void fire_due() {
    std::unique_lock lock(mu_);
    while (auto task = take_due(lock)) {
      lock.unlock();
      task();
      lock.lock();
    }
  }

  // Waits until `count` wake-ups are pending (the loops are idle).
  void wait_pending(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return pending_.size() >= count; });
  }

  // Drops the pending wake-ups (they hold the loops, which hold this clock).
  void drop_pending() {
    std::vector<Wake> dropped;
    {
      std::lock_guard lock(mu_);
      dropped.swap(pending_);
    }
  }

 private:
  struct Wake {
    ms deadline;
    std::uint64_t order;
    std::function<void()> task;
  };

  std::function<void()> take_due(std::unique_lock<std::mutex>&) {
    auto due = std::min_element(pending_.begin(), pending_.end(), [](const Wake& a, const Wake& b) {
      return std::tie(a.deadline, a.order) < std::tie(b.deadline, b.order);
    });
    if (due == pending_.end() || due->deadline > now_) return {};
    auto task = std::move(due->task);
    pending_.erase(due);
    return task;
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  ms now_{0};
  std::uint64_t next_order_ = 0;
  std::vector<Wake> pending_;
};

}  // namespace qxtest
