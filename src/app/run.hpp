#pragma once
// The program's life: log facility, application context on a thread with an
// 8 MiB stack, the window host with its hooks, the loop, and the ways out.
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "app/window_host.hpp"
#include "base/logger.hpp"

namespace quorrix::app {

struct RunConfig {
  logging::ConsoleStream console = logging::ConsoleStream::Stdout;
  // Builds the host the loop runs on; null when it cannot be built.
  std::function<std::unique_ptr<WindowHost>(const AppContext&)> make_host;
  PlatformServices platform;
  SetupOptions setup;
  RuntimeConfig runtime;
  // Builds the context; the default is build_app_context.
  std::function<AppContext()> build_context;
  // Runs when the loop has ended, before the host goes.
  std::function<void()> after_loop;
};

// Runs the program and answers its exit code: the one asked for on the way
// out, 101 when the context could not be built or the host could not run.
int run(RunConfig config);

// The context built on a thread of its own with an 8 MiB stack, joined at
// once; none when the builder failed (the sentence is written to stderr).
std::optional<AppContext> build_context_on_large_stack(const std::function<AppContext()>& build);

// "window.__QX_WINDOW_STARTUP__ = {loadsHidden:false,reusesSettings:false};"
std::string window_startup_script(bool loads_hidden, bool reuses_settings);

// The window-event hook: a close request of `main` saves the fights and the
// settings and exits with 0 instead of closing the overlay alone.
void on_main_window_event(const App& app, const std::string& label, WindowEvent& event);

// The way out of quit_app and of the overlay's close: fights, settings, exit 0.
void save_and_exit(const App& app);

inline constexpr int kContextFailedExitCode = 101;

}  // namespace quorrix::app
