#pragma once
// The desktop window host: GTK3 windows with one WebKitGTK web view each, the
// page served from the embedded asset table, commands through a script
// message handler with reply, events by script evaluation on the GTK thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/window_host.hpp"
#include "base/result.hpp"
#include "platform/linux/desktop/x11/x11_desktop.hpp"

namespace quorrix::platform {

struct GtkHostOptions {
  std::optional<std::filesystem::path> app_data_dir;
  std::optional<std::filesystem::path> resource_dir;
  // Page console messages on standard output (the desktop tests read them).
  bool console_to_stdout = false;
  // Runs in every window after the host's and the application's scripts.
  std::string extra_script;
  // Hands a web, mail or telephone URL to the system's handler (links and the
  // page's opener); none: nothing is opened.
  std::function<Result<void>(const std::string&)> open_external;
  // Commands run once the windows are up and setup has run; their answers are logged.
  std::vector<app::CommandRequest> startup_requests;
};

// The class in every window's WM_CLASS: the command's name.
inline constexpr const char* kWindowClass = QX_COMMAND_NAME;

// Forces GDK onto X11 and opens the display; false when there is none.
bool init_gtk(int* argc, char*** argv);

// The host over the context's policy, permissions and assets.
std::unique_ptr<app::WindowHost> make_gtk_host(const app::AppContext& context, GtkHostOptions options);

// Runs a command as the page of its window would, from any thread, and logs
// its answer ("NAME: answer" or "Could not run NAME: error").
void run_logged_request(app::WindowHost& host, app::CommandRequest request);

// The drags, the clipboard and the folder chooser of the desktop services, over
// the windows of a host that make_gtk_host made (which outlives their use).
std::shared_ptr<WindowParts> gtk_window_parts(app::WindowHost& host);

}  // namespace quorrix::platform
