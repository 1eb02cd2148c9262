#pragma once
// The application handle: a cheap, copyable handle of the running application
// that hooks, commands, tasks and threads receive. Through it they reach the
// window host, emit events, spawn work, ask for the exit and find AppState
// once setup has stored it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/app_context.hpp"
#include "app/runtime.hpp"
#include "app/window_host.hpp"
#include "pipeline/combat_port_detector.hpp"
#include "pipeline/game_window.hpp"
#include "pipeline/packet_channel.hpp"

namespace quorrix::app {

struct AppState;
class DesktopServices;

// Packet capture as the platform offers it.
struct CaptureBackend {
  // The user started the program without capture (a replay, say): it is
  // neither probed nor started, and the page gets no notice about it.
  bool switched_off = false;
  // Success when capture can run here (the library loads and the process may
  // capture); otherwise why not.
  std::function<Result<void>()> probe;
  // Starts the capture threads; each holds the running flag, a sender copy and
  // the port detector, whose lock lets it drop unrelated traffic uncopied.
  std::function<void(std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                     std::shared_ptr<const CombatPortDetector> port_detector)>
      start;
  // The capture devices as the settings view lists them; an error when the
  // library cannot be loaded or the listing fails.
  std::function<Result<std::vector<std::string>>()> list_devices;
};

// Hands a URI to the desktop's default handler without waiting for it; never
// through a shell. An error when no handler could be started.
using UriOpener = std::function<Result<void>(const std::string& uri)>;

// The platform pieces the application uses besides the window host.
struct PlatformServices {
  // The game window look-up; none means "no game window" everywhere.
  std::shared_ptr<WindowLister> game_windows;
  CaptureBackend capture;
  // None: nothing is opened.
  UriOpener open_uri;
  // Hotkeys, pointer, drags, screen, clipboard, folder picker; null: none.
  std::shared_ptr<DesktopServices> desktop;
};

class WeakApp;

class App {
 public:
  struct Core;

  // The host must outlive every handle's use of it.
  static App create(WindowHost& host, AppContext context, PlatformServices platform, RuntimeConfig runtime = {});

  WindowHost& host() const;
  Runtime& runtime() const;
  JobGates& gates() const;
  const AppContext& context() const;
  PlatformServices& platform() const;

  // The managed AppState; null until setup has stored it.
  std::shared_ptr<AppState> state() const;
  void manage(std::shared_ptr<AppState> state) const;

  // The one T of this application, created on first use: state that a group of
  // commands keeps for itself (pending requests, trackers) without a field in
  // AppState.
  template <class T> std::shared_ptr<T> shared() const {
    return std::static_pointer_cast<T>(shared_slot(typeid(T), [] { return std::make_shared<T>(); }));
  }

  void emit_all(std::string_view event, const Json& payload) const { host().emit_all(event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const {
    host().emit_to(label, event, payload);
  }
  // Asks the host to end its loop with this code.
  void exit(int code) const;

  // Threads that end with the program and are joined at its shut-down; `wake`,
  // when given, is called once shut-down has begun, before the join, to end a
  // wait of the thread's own.
  void adopt_thread(std::thread thread, std::function<void()> wake = {}) const;
  // The capture threads' running flag (cleared at shut-down).
  void set_capture_running(std::shared_ptr<std::atomic<bool>> running) const;
  // Ends the runtime and the adopted threads; the state stays readable.
  void shutdown() const;
  // True once shutdown has begun: adopted threads end their loops on it.
  bool stopping() const;

 // A handle that does not keep the application alive: for hooks and tasks held
  // by objects that the application itself owns (the storage's reset hook).
  WeakApp weak() const;

 private:
  friend class WeakApp;
  explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<void> shared_slot(std::type_index type, const std::function<std::shared_ptr<void>()>& make) const;
  std::shared_ptr<Core> core_;
};

class WeakApp {
 public:
  WeakApp() = default;
  // None once the application is gone.
  std::optional<App> lock() const {
    if (auto core = core_.lock()) return App(std::move(core));
    return std::nullopt;
  }

 private:
  friend class App;
  explicit WeakApp(std::weak_ptr<App::Core> core) : core_(std::move(core)) {}
  std::weak_ptr<App::Core> core_;
};

inline WeakApp App::weak() const { return WeakApp(core_); }

}  // namespace quorrix::app
