/*
 * Provides the steady clock for periodic loops and keeps the chosen clock in a slot shared through
 * the application. A loop that already holds a clock keeps it when use_loop_clock replaces the
 * slot's, so a replacement must come first.
 */
#include "app/loop_clock.hpp"

#include <mutex>

namespace quorrix::app {

namespace {

class SteadyLoopClock : public LoopClock {
 public:
  explicit SteadyLoopClock(WeakApp app) : app_(std::move(app)) {}
  std::chrono::milliseconds now() const override {
    // Counted from the steady clock's own epoch, so a deadline must be built from this clock's
    // now().
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void wake_at(std::chrono::milliseconds deadline, std::function<void()> task) override {
    auto app = app_.lock();
    // Once the application is gone the task is dropped without running.
    if (!app) return;
    auto delay = deadline - now();
    if (delay.count() <= 0) {
      app->runtime().spawn(std::move(task));
    } else {
      app->runtime().spawn_after(delay, std::move(task));
    }
  }

 private:
  WeakApp app_;
};

struct LoopClockSlot {
  std::mutex mu;
  std::shared_ptr<LoopClock> clock;
};

}  // namespace

std::shared_ptr<LoopClock> steady_loop_clock(const App& app) { return std::make_shared<SteadyLoopClock>(app.weak()); }

std::shared_ptr<LoopClock> loop_clock(const App& app) {
  auto slot = app.shared<LoopClockSlot>();
  std::lock_guard lock(slot->mu);
  // Test and store share one lock, so simultaneous first callers get the same clock.
  if (!slot->clock) slot->clock = steady_loop_clock(app);
  return slot->clock;
}

void use_loop_clock(const App& app, std::shared_ptr<LoopClock> clock) {
  auto slot = app.shared<LoopClockSlot>();
  std::lock_guard lock(slot->mu);
  slot->clock = std::move(clock);
}

}  // namespace quorrix::app
