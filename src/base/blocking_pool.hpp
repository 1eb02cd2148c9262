#pragma once
// The process-wide pool for work that reads or writes files or computes fights,
// so that it never runs on the caller's thread.
#include <functional>

namespace quorrix {

// Queues `job` on the pool and returns at once. Jobs queued before the process
// exits are finished before the pool's threads end. A job that throws is logged.
void spawn_blocking(std::function<void()> job);

}  // namespace quorrix
