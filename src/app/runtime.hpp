#pragma once
// The application's async runtime and its blocking lanes.
//
// - `spawn` / `spawn_after` run short tasks and the bodies of asynchronous
//   commands on the runtime's workers; a task never blocks for long (it hands
//   heavy work to `run_blocking` and goes on in the completion).
// - Heavy work runs on one of two lanes: gated jobs on a lane with one thread
//   per gate, so a gated job never waits for a free thread (at most one job per
//   gate is submitted at a time); ungated jobs on a pool of their own. Settings
//   saves and the core's other background writes use the core's blocking pool,
//   which neither lane touches. So nothing gated, and no save, starves behind a
//   pile of ungated jobs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace asio {
class thread_pool;
}

namespace quorrix::app {

// A semaphore with one permit whose waiters are served in the order they asked.
class JobGate {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    explicit operator bool() const { return gate_ != nullptr; }
    void release();

   private:
    friend class JobGate;
    explicit Permit(JobGate* gate) : gate_(gate) {}
    JobGate* gate_ = nullptr;
  };

  explicit JobGate(std::string name) : name_(std::move(name)) {}
  JobGate(const JobGate&) = delete;
  JobGate& operator=(const JobGate&) = delete;

  // Calls `granted` with the permit when it is this caller's turn: at once
  // (on this thread) when the gate is free, else on the thread that gives the
  // permit back.
  void acquire(std::function<void(Permit)> granted);
  // The same for a plain thread: waits for its turn.
  Permit acquire_blocking();

  const std::string& name() const { return name_; }
  bool held() const;
  std::size_t waiting() const;

 private:
  void hand_on();

  std::string name_;
  mutable std::mutex mu_;
  bool held_ = false;
  std::deque<std::function<void(Permit)>> waiters_;
};

// The three gates of the program's heavy work.
struct JobGates {
  JobGate ui_job_gate{"ui_job_gate"};            // the tick loop's snapshot job alone
  JobGate details_job_gate{"details_job_gate"};  // snapshot and details commands
  JobGate history_job_gate{"history_job_gate"};  // history commands and the autosave
};

struct RuntimeConfig {
  std::size_t workers = 4;        // async tasks and command bodies
  std::size_t ungated_jobs = 4;   // blocking jobs that pass no gate
};

// The failure texts of a job.
std::string job_panicked_text(std::string_view what);
std::string job_cancelled_text();

class Runtime {
 public:
  explicit Runtime(RuntimeConfig config = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

  enum class Lane { Gated, Ungated };
  // Queues a job on a lane; a job still queued when the runtime stops is
  // destroyed without running.
  void submit(Lane lane, std::function<void()> job);

  // Ends every thread and drops the queued work (a dropped blocking job
  // reports its cancellation). Later spawns and submits are dropped too.
  // Never called from a runtime thread.
  void stop();

 private:
  std::mutex mu_;
  std::unique_ptr<asio::thread_pool> workers_;
  std::unique_ptr<asio::thread_pool> gated_;
  std::unique_ptr<asio::thread_pool> ungated_;
};

namespace detail {
// Calls `done` exactly once: with the job's value, with the panic text when the
// job throws, or with the cancellation text when it is dropped unrun.
template <class T> class BlockingJob {
 public:
  BlockingJob(std::function<Result<T>()> body, std::function<void(Result<T>)> done, JobGate::Permit permit)
      : body_(std::move(body)), done_(std::move(done)), permit_(std::move(permit)) {}
  BlockingJob(BlockingJob&&) = default;
  ~BlockingJob() {
    if (done_) {
      permit_.release();
      auto done = std::move(done_);
      done(Err(job_cancelled_text()));
    }
  }
  void operator()() {
    Result<T> outcome = Err(job_cancelled_text());
    try {
      outcome = body_();
    } catch (const std::exception& e) {
      outcome = Err(job_panicked_text(e.what()));
    } catch (...) {
      outcome = Err(job_panicked_text({}));
    }
    permit_.release();  // the next waiter of the gate may go before we report
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

 private:
  std::function<Result<T>()> body_;
  std::function<void(Result<T>)> done_;
  JobGate::Permit permit_;
};

template <class F> using JobValue = typename std::invoke_result_t<F&>::value_type;
}  // namespace detail

// Runs `job` (a callable answering Result<T>) on the blocking lane, after the
// gate's permit when a gate is given, and hands its outcome to `done` on the
// lane's thread. The permit moves into the job and comes back when the job
// ends, however it ends. Never call it while holding a lock.
template <class F, class T = detail::JobValue<F>>
void run_blocking(Runtime& runtime, JobGate* gate, F job, std::function<void(Result<T>)> done) {
  if (gate == nullptr) {
    auto holder = std::make_shared<detail::BlockingJob<T>>(std::move(job), std::move(done), JobGate::Permit{});
    runtime.submit(Runtime::Lane::Ungated, [holder = std::move(holder)] { (*holder)(); });
    return;
  }
  auto body = std::make_shared<F>(std::move(job));
  gate->acquire([&runtime, body, done = std::move(done)](JobGate::Permit permit) mutable {
    auto holder = std::make_shared<detail::BlockingJob<T>>([body] { return (*body)(); }, std::move(done),
                                                           std::move(permit));
    runtime.submit(Runtime::Lane::Gated, [holder = std::move(holder)] { (*holder)(); });
  });
}

// The same for a plain thread (never a runtime worker): waits for the outcome.
template <class F, class T = detail::JobValue<F>>
Result<T> run_blocking_wait(Runtime& runtime, JobGate* gate, F job) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  run_blocking(runtime, gate, std::move(job),
               std::function<void(Result<T>)>([promise](Result<T> r) { promise->set_value(std::move(r)); }));
  return future.get();
}

}  // namespace quorrix::app
