#pragma once
// The clock that the application's periodic loops (the UI tick, the history
// maintenance) wait on. The program uses the steady clock and the runtime's
// timers; tests put a clock of their own in place before setup, so ticks and
// passes come exactly when the test moves its time.
#include <chrono>
#include <functional>
#include <memory>

#include "app/app.hpp"

namespace quorrix::app {

class LoopClock {
 public:
  virtual ~LoopClock() = default;
  // Monotonic milliseconds.
  virtual std::chrono::milliseconds now() const = 0;
  // Calls `task` once `deadline` has come: at once when it has already. The
  // task is short (it hands work on and returns).
  virtual void wake_at(std::chrono::milliseconds deadline, std::function<void()> task) = 0;
};

// The steady clock with the runtime's timers.
std::shared_ptr<LoopClock> steady_loop_clock(const App& app);

// The application's loop clock: the one given by use_loop_clock, else the
// steady one (chosen on first use).
std::shared_ptr<LoopClock> loop_clock(const App& app);
void use_loop_clock(const App& app, std::shared_ptr<LoopClock> clock);

// Whole milliseconds since `since` on the clock.
inline std::uint64_t elapsed_ms(const LoopClock& clock, std::chrono::milliseconds since) {
  auto d = clock.now() - since;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

}  // namespace quorrix::app
