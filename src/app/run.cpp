#include "app/run.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/commands/dispatch.hpp"
#include "app/fight_saving.hpp"

namespace quorrix::app {

namespace {
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->build)();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}
}  // namespace

std::optional<AppContext> build_context_on_large_stack(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::fflush(stderr);
  }
  return std::move(job.context);
}

std::string window_startup_script(bool loads_hidden, bool reuses_settings) {
  return fmt::format("window.__QX_WINDOW_STARTUP__ = {{loadsHidden:{},reusesSettings:{}}};", loads_hidden,
                     reuses_settings);
}

namespace {

// Every window is kept above the game, so the window manager stacks the one
// that appeared, moved or took the focus last on top: the overlay, when it is
// on the screen, is put back above it (without the focus).
void keep_overlay_above(const App& app) {
  WindowHost& host = app.host();
  if (!host.has_window("main")) return;
  if (!host.is_visible("main").value_or(false) || host.is_minimized("main").value_or(true)) return;
  (void)host.set_always_on_top("main", true);
}

}  // namespace

void save_and_exit(const App& app) {
  flush_fights_before_clear(app);
  save_final_settings(app);
  app.exit(0);
}

void on_main_window_event(const App& app, const std::string& label, WindowEvent& event) {
  if (label != "main") {
    if (event.kind == WindowEventKind::Focused || event.kind == WindowEventKind::Moved) keep_overlay_above(app);
    return;
  }
  if (event.kind != WindowEventKind::CloseRequested) return;
  event.prevent_close = true;
  save_and_exit(app);
}

int run(RunConfig config) {
  logging::init_logging(config.console);

  auto context = build_context_on_large_stack(config.build_context ? config.build_context : build_app_context);
  if (!context) return kContextFailedExitCode;

  std::unique_ptr<WindowHost> host = config.make_host ? config.make_host(*context) : nullptr;
  if (!host) {
    std::fprintf(stderr, "error while running the application: the window host could not be built\n");
    return kContextFailedExitCode;
  }
  auto windows = context->windows;
  App app = App::create(*host, std::move(*context), std::move(config.platform), config.runtime);

  HostHooks hooks;
  hooks.initialization_script = window_startup_script(false, false);
  hooks.extensions.push_back(Extension{"opener", {}});
  hooks.extensions.push_back(Extension{"settings-persistence", [weak = app.weak()](RunEvent e) {
                                         if (e != RunEvent::ExitRequested && e != RunEvent::Exit) return;
                                         if (auto a = weak.lock()) save_final_settings(*a);
                                       }});
  hooks.extensions.push_back(Extension{"process", {}});
  hooks.on_window_event = [weak = app.weak()](const std::string& label, WindowEvent& event) {
    if (auto a = weak.lock()) on_main_window_event(*a, label, event);
  };
  hooks.setup = [weak = app.weak(), setup = config.setup] {
    if (auto a = weak.lock()) setup_app(*a, setup);
  };
  hooks.invoke = [weak = app.weak()](CommandRequest request, CommandReply reply) {
    auto a = weak.lock();
    return a && invoke_handler(*a, std::move(request), std::move(reply));
  };

  int code = host->run(windows, std::move(hooks));
  if (config.after_loop) config.after_loop();
  app.shutdown();
  return code;
}

}  // namespace quorrix::app
