/*
 * Keeps one shared Core behind every copy of an App handle, so all copies see the same state,
 * gates and runtime. The host, context, platform and runtime are set in create before the first
 * handle exists, and the accessors return them without locking. The mutex guards what changes
 * later: the state pointer, the per-type slots, the adopted threads with their wake calls, and the
 * capture flag. Shutdown raises the stopping flag, then wakes, stops the runtime and joins last.
 */
#include "app/app.hpp"

#include "app/app_state.hpp"

namespace quorrix::app {

struct App::Core {
  WindowHost* host = nullptr;
  AppContext context;
  PlatformServices platform;
  JobGates gates;
  std::unique_ptr<Runtime> runtime;

  mutable std::mutex mu;
  std::shared_ptr<AppState> state;
  std::unordered_map<std::type_index, std::shared_ptr<void>> shared;
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> wakes;
  std::shared_ptr<std::atomic<bool>> capture_running;
  std::atomic<bool> stopping{false};
};

App App::create(WindowHost& host, AppContext context, PlatformServices platform, RuntimeConfig runtime) {
  auto core = std::make_shared<Core>();
  core->host = &host;
  core->context = std::move(context);
  core->platform = std::move(platform);
  core->runtime = std::make_unique<Runtime>(runtime);
  return App(std::move(core));
}

WindowHost& App::host() const { return *core_->host; }
Runtime& App::runtime() const { return *core_->runtime; }
JobGates& App::gates() const { return core_->gates; }
const AppContext& App::context() const { return core_->context; }
PlatformServices& App::platform() const { return core_->platform; }

std::shared_ptr<AppState> App::state() const {
  std::lock_guard lock(core_->mu);
  return core_->state;
}

void App::manage(std::shared_ptr<AppState> state) const {
  std::lock_guard lock(core_->mu);
  // The first state stored stays; a later call is ignored, so pointers already handed out by
  // state() keep naming the managed object.
  if (!core_->state) core_->state = std::move(state);
}

std::shared_ptr<void> App::shared_slot(std::type_index type,
                                       const std::function<std::shared_ptr<void>()>& make) const {
  std::lock_guard lock(core_->mu);
  auto& slot = core_->shared[type];
  // The factory runs under the mutex, so two first users cannot build two objects. The constructor
  // of T must therefore not call state(), shared() or adopt_thread(), since std::mutex is not
  // recursive.
  if (!slot) slot = make();
  return slot;
}

void App::exit(int code) const { host().exit(code); }

void App::adopt_thread(std::thread thread, std::function<void()> wake) const {
  std::lock_guard lock(core_->mu);
  core_->threads.push_back(std::move(thread));
  if (wake) core_->wakes.push_back(std::move(wake));
}

void App::set_capture_running(std::shared_ptr<std::atomic<bool>> running) const {
  std::lock_guard lock(core_->mu);
  core_->capture_running = std::move(running);
}

bool App::stopping() const { return core_->stopping.load(); }

void App::shutdown() const {
  core_->stopping.store(true);
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> wakes;
  {
    // The lists are moved out so that waking and joining happen without the mutex: a thread on its
    // way out may still call state(), which would otherwise deadlock with the join.
    std::lock_guard lock(core_->mu);
    if (core_->capture_running) core_->capture_running->store(false);
    threads.swap(core_->threads);
    wakes.swap(core_->wakes);
  }
  for (auto& wake : wakes) wake();
  core_->runtime->stop();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace quorrix::app
