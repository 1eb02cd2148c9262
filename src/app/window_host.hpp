#pragma once
// What the application needs of the desktop shell: labelled windows, monitors,
// events to the pages, the event loop and its exit. The desktop program
// implements it over its toolkit; the headless host keeps windows as records.
// Every operation may be called from any thread; the host carries it out on
// its own loop. Operations on a window that is not open fail with an error text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorrix::app {

// Insertion order is kept: records keep their declared member order; generic
// objects are built in byte order of their names.
using Json = nlohmann::ordered_json;

// Events to the pages: to every window, or to the windows with one label.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // physical pixels on the desktop
  PhysicalSize size;          // physical pixels
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// What a window is, as the window manager is told: the overlay is a small
// utility window the player keeps beside the game, the tool windows are
// dialogs of the program. Tiling managers float both kinds.
enum class WindowType { Normal, Utility, Dialog };

// How a window is built; sizes in logical pixels unless said otherwise.
struct WindowSpec {
  std::string label;
  std::string url = "index.html";  // application path of the embedded page
  std::string title;
  double width = 400;
  double height = 300;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<PhysicalPosition> position;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  WindowType type = WindowType::Normal;
  std::optional<std::string> background_color;  // "#rrggbb"
  // Script run in the window's page before any page script, after the host's
  // own start-up script.
  std::string initialization_script;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, ScaleChanged };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // Set by the hook of a CloseRequested event to keep the window open.
  bool prevent_close = false;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// One named extension of the host: a run-event hook (and, for the desktop
// host, whatever the name stands for: the opener, the process operations).
struct Extension {
  std::string name;
  std::function<void(RunEvent)> on_run_event;
};

// A command request as a page sends it.
struct CommandRequest {
  std::string command;
  Json args = Json::object();
  std::string window;  // label of the calling window
};

// Answers one request; the host carries the answer to the page.
using CommandReply = std::function<void(Result<Json>)>;

// What the start-up code installs before the loop runs.
struct HostHooks {
  std::string initialization_script;  // for every window, before its page runs
  std::vector<Extension> extensions;  // registered in this order
  std::function<void(const std::string& label, WindowEvent&)> on_window_event;
  // Runs once on the loop's thread, after the configured windows exist and
  // before any command is dispatched.
  std::function<void()> setup;
  // True when the name belonged to a command (the reply is then called, now or
  // later); false leaves the request to the host, which rejects it.
  std::function<bool(CommandRequest, CommandReply)> invoke;
};

class WindowHost : public EventSink {
 public:
  ~WindowHost() override = default;

  // Runs the loop on the calling thread until exit() is asked for; answers the
  // exit code. `windows` are created before the setup hook runs.
  virtual int run(const std::vector<WindowSpec>& windows, HostHooks hooks) = 0;
  // Ends the loop with this code (the exit run events fire on the way out).
  virtual void exit(int code) = 0;
  // Runs `work` on the loop's thread (the user-interface thread) later.
  virtual void post(std::function<void()> work) = 0;

  // Folders the host resolves; none when it cannot.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;

  // Windows by label.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Destroys the window at once, with no close request.
  virtual Result<void> close_window(std::string_view label) = 0;
  // Asks the window to close as its close button does: the window-event hook
  // sees the close request (and may keep the window), then the window goes.
  virtual Result<void> request_close(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  // Shows the window without taking the focus from the window in front.
  virtual Result<void> show_inactive(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> unmaximize(std::string_view label) = 0;
  virtual Result<void> center(std::string_view label) = 0;
  virtual Result<void> set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<void> set_size(std::string_view label, PhysicalSize size) = 0;
  virtual Result<void> set_logical_size(std::string_view label, double width, double height) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
  virtual Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;

  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<bool> is_focused(std::string_view label) const = 0;
  virtual Result<bool> is_minimized(std::string_view label) const = 0;
  virtual Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual Result<PhysicalPosition> inner_position(std::string_view label) const = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;

  // Monitors in the host's order; the monitor holding a window, the primary one.
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  // The pointer's position on the desktop, physical pixels.
  virtual Result<PhysicalPosition> cursor_position() const = 0;
};

// The host's own texts for requests that reach no command body.
std::string command_not_found_text(std::string_view command);

}  // namespace quorrix::app
