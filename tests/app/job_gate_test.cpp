// Job gates and run_blocking: order of service, the permit on every path, and
// gated work beside a full ungated lane.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/commands/dispatch.hpp"
#include "app/runtime.hpp"

namespace {

using quorrix::Err;
using quorrix::Result;
using namespace quorrix::app;

template <class T> std::function<void(Result<T>)> into(std::promise<Result<T>>& p) {
  return [&p](Result<T> r) { p.set_value(std::move(r)); };
}

TEST(JobGate, WaitersAreServedInTheOrderTheyAsked) {
  Runtime runtime;
  JobGate gate("g");
  auto held = gate.acquire_blocking();
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::promise<Result<int>>> done(6);
  for (int i = 0; i < 6; ++i)
    run_blocking(runtime, &gate, [&, i]() -> Result<int> {
      std::lock_guard lock(mu);
      order.push_back(i);
      return i;
    }, into(done[i]));
  EXPECT_EQ(gate.waiting(), 6u);
  held.release();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(done[i].get_future().get().value(), i);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(gate.held());
}

TEST(JobGate, APanickingJobBecomesItsTextAndTheNextJobRuns) {
  Runtime runtime;
  JobGate gate("g");
  std::promise<Result<int>> first, second;
  run_blocking(runtime, &gate, []() -> Result<int> { throw std::runtime_error("boom"); }, into(first));
  run_blocking(runtime, &gate, []() -> Result<int> { return 2; }, into(second));
  EXPECT_EQ(first.get_future().get().error(), job_panicked_text("boom"));
  EXPECT_EQ(second.get_future().get().value(), 2);
  EXPECT_EQ(run_blocking_wait(runtime, &gate, []() -> Result<int> { return Err(std::string("own text")); }).error(),
            "own text");
  EXPECT_FALSE(gate.held());
}

TEST(JobGate, AJobDroppedByAStoppedRuntimeIsCancelledAndGivesThePermitBack) {
  JobGate gate("g");
  std::promise<Result<int>> dropped;
  {
    Runtime runtime;
    runtime.stop();
    run_blocking(runtime, &gate, []() -> Result<int> { return 1; }, into(dropped));
  }
  EXPECT_EQ(dropped.get_future().get().error(), job_cancelled_text());
  EXPECT_FALSE(gate.held());
}

TEST(JobGate, GatedJobsRunWhileEveryUngatedThreadIsBusy) {
  Runtime runtime(RuntimeConfig{.workers = 1, .ungated_jobs = 1});
  JobGates gates;
  std::latch release_ungated(1);
  std::promise<Result<int>> ungated;
  run_blocking(runtime, nullptr, [&]() -> Result<int> {
    release_ungated.wait();
    return 0;
  }, into(ungated));
  // A second ungated job queues behind the first one.
  std::promise<Result<int>> queued;
  run_blocking(runtime, nullptr, []() -> Result<int> { return 9; }, into(queued));

  // One job per gate, all at once, each waiting for the other two: they can
  // only finish if the gated lane runs them side by side.
  std::latch all_running(3);
  auto gated = [&](JobGate& gate) {
    return std::async(std::launch::async, [&] {
      return run_blocking_wait(runtime, &gate, [&]() -> Result<int> {
        all_running.arrive_and_wait();
        return 1;
      });
    });
  };
  auto a = gated(gates.ui_job_gate), b = gated(gates.details_job_gate), c = gated(gates.history_job_gate);
  EXPECT_EQ(a.get().value() + b.get().value() + c.get().value(), 3);
  release_ungated.count_down();
  EXPECT_EQ(ungated.get_future().get().value(), 0);
  EXPECT_EQ(queued.get_future().get().value(), 9);
}

// A body and its jobs may each hold a copy of the responder (a job's outcome,
// a cancellation at exit): the page hears one answer, the first.
TEST(Responder, CopiesAnswerOnceWhicheverComesFirst) {
  std::mutex mu;
  std::vector<Result<Json>> replies;
  const Responder responder([&](Result<Json> r) {
    std::lock_guard lock(mu);
    replies.push_back(std::move(r));
  });
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, copy = responder, i] {
      start.arrive_and_wait();
      copy.answer(i % 2 ? Result<Json>(Json(i)) : Result<Json>(Err(job_cancelled_text())));
    });
  for (auto& t : threads) t.join();
  responder.answer(Json("late"));
  EXPECT_EQ(replies.size(), 1u);
}

}  // namespace
