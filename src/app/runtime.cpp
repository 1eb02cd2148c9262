#include "app/runtime.hpp"

#include <asio.hpp>

namespace quorrix::app {

JobGate::Permit& JobGate::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void JobGate::Permit::release() {
  if (auto* gate = std::exchange(gate_, nullptr)) gate->hand_on();
}

void JobGate::acquire(std::function<void(Permit)> granted) {
  {
    std::lock_guard lock(mu_);
    if (held_) {
      waiters_.push_back(std::move(granted));
      return;
    }
    held_ = true;
  }
  granted(Permit(this));
}

JobGate::Permit JobGate::acquire_blocking() {
  std::promise<Permit> turn;
  auto future = turn.get_future();
  acquire([&turn](Permit permit) { turn.set_value(std::move(permit)); });
  return future.get();
}

// The permit goes straight to the longest waiter, so nobody can overtake it.
void JobGate::hand_on() {
  std::function<void(Permit)> next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(Permit(this));
}

bool JobGate::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t JobGate::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

std::string job_panicked_text(std::string_view what) {
  if (what.empty()) return "the blocking job panicked";
  return "the blocking job panicked: " + std::string(what);
}

std::string job_cancelled_text() { return "the blocking job was cancelled"; }

namespace {
// One thread per gate: the gated lane never queues a job behind another.
constexpr std::size_t kGatedLaneThreads = 3;
}  // namespace

Runtime::Runtime(RuntimeConfig config)
    : workers_(std::make_unique<asio::thread_pool>(config.workers)),
      gated_(std::make_unique<asio::thread_pool>(kGatedLaneThreads)),
      ungated_(std::make_unique<asio::thread_pool>(config.ungated_jobs)) {}

Runtime::~Runtime() { stop(); }

// Work handed to a stopped runtime is dropped here, outside the lock, so a
// dropped job may report back without deadlocking.
void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (workers_) asio::post(*workers_, std::move(task));
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (!workers_) return;
  auto timer = std::make_shared<asio::steady_timer>(*workers_, delay);
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& ec) {
    if (!ec) task();
  });
}

void Runtime::submit(Lane lane, std::function<void()> job) {
  std::unique_lock lock(mu_);
  auto& pool = lane == Lane::Gated ? gated_ : ungated_;
  if (!pool) {
    lock.unlock();
    job = nullptr;
    return;
  }
  asio::post(*pool, std::move(job));
}

void Runtime::stop() {
  std::unique_ptr<asio::thread_pool> pools[3];
  {
    std::lock_guard lock(mu_);
    pools[0] = std::move(workers_);
    pools[1] = std::move(gated_);
    pools[2] = std::move(ungated_);
  }
  for (auto& p : pools)
    if (p) p->stop();
  for (auto& p : pools)
    if (p) p->join();
  // Destroying a pool destroys the work still queued in it.
  for (auto& p : pools) p.reset();
}

}  // namespace quorrix::app
