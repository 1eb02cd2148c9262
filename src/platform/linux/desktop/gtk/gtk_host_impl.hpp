#pragma once
// The GTK host's class, shared by its source files: each file holds one group
// of operations (loop and events, window operations, monitors, web views and
// navigation, page serving, the page's host object and its messages).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/window_table.hpp"
#include "base/logger.hpp"
#include "platform/linux/desktop/gtk/gtk_host.hpp"
#include "platform/linux/desktop/gtk/repeat_filter.hpp"
#include "platform/linux/desktop/x11/x11_desktop.hpp"

namespace quorrix::platform {

inline constexpr std::string_view kGtkLog = "quorrix_dps_meter_lib::platform::gtk_host";
// The page's origin: the host's own scheme, registered as secure and local.
inline constexpr const char* kScheme = "qx";
inline constexpr const char* kOrigin = "qx://localhost";
inline constexpr const char* kMessageHandler = "qx";

// An event sent to a window before its page listened for it: the script that delivers it.
struct HeldEvent {
  std::string event;
  std::string script;
};

// One labelled window with its web view.
struct HostWindow {
  class GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ignore_cursor = false;
  // Where a hidden window was: a window manager may place a window that comes
  // back as if it were new, so its place is asked for again.
  std::optional<GdkPoint> hidden_at;
  // Where the program last moved the window (the frame's top-left, in logical
  // pixels), and until when (monotonic µs) that is its place: the window
  // manager moves the frame a moment later, or never for a place it refuses,
  // and a place read in between would be the old one.
  std::optional<GdkPoint> asked_at;
  gint64 asked_until = 0;
  // Reloads after the page's process ended, since the page last loaded.
  int reloads_without_load = 0;
  // Events the current page listens for; the others are held, in order, until
  // it does, since a page that loads slowly must still get what was sent.
  std::set<std::string, std::less<>> listening;
  std::deque<HeldEvent> held;
  // What the page keeps of what it was sent: repeats need not go again.
  RepeatFilter repeats;
  // The window manager neither moves nor sizes this window for the player (a
  // kind it keeps where the window asks): the program runs those drags itself.
  bool drags_own = false;
  // Under sway the overlay is a window sway does not manage (override-redirect):
  // sway keeps no window above another, centres what it maps and raises what it
  // focuses, yet draws an unmanaged window above all others where it asks to be.
  bool unmanaged = false;
  // Under KWin the overlay is never unmapped once shown: KWin does not draw a
  // window mapped over a focused full-screen one (a new X window neither), while
  // it goes on drawing one that was there. Hidden, it is see-through and lets
  // every click pass (veiled); shown, it is drawn again where it was.
  bool veils = false;
  bool veiled = false;
  guint own_drag = 0;  // the running drag's timer, 0 when none runs

  ~HostWindow() {
    if (own_drag) g_source_remove(own_drag);
  }
};

inline constexpr int kMaxReloadsWithoutLoad = 3;
// Held events per window and per event name; past them the oldest goes.
inline constexpr std::size_t kMaxHeldEvents = 64;
inline constexpr std::size_t kMaxHeldOfOneEvent = 8;

// The host object of every page, installed before the page's first script.
std::string host_script(const std::string& label, const app::PagePermissions& permissions);

class GtkHost final : public app::WindowHost, public WindowParts {
 public:
  GtkHost(const app::AppContext& context, GtkHostOptions options);
  ~GtkHost() override;

  // Loop and events (gtk_host.cpp).
  int run(const std::vector<app::WindowSpec>& windows, app::HostHooks hooks) override;
  void exit(int code) override;
  void post(std::function<void()> work) override;
  std::optional<std::filesystem::path> app_data_dir() const override { return options_.app_data_dir; }
  std::optional<std::filesystem::path> resource_dir() const override { return options_.resource_dir; }
  void emit_all(std::string_view event, const app::Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const app::Json& payload) override;
  // Runs a command as its window's page would; its answer is logged.
  void run_logged(app::CommandRequest request);

  // Window operations (window_ops.cpp).
  Result<void> create_window(const app::WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> close_window(std::string_view label) override;
  Result<void> request_close(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> show_inactive(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> center(std::string_view label) override;
  Result<void> set_position(std::string_view label, app::PhysicalPosition position) override;
  Result<void> set_size(std::string_view label, app::PhysicalSize size) override;
  Result<void> set_logical_size(std::string_view label, double width, double height) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Result<app::PhysicalPosition> outer_position(std::string_view label) const override;
  Result<app::PhysicalPosition> inner_position(std::string_view label) const override;
  Result<app::PhysicalSize> outer_size(std::string_view label) const override;
  Result<app::PhysicalSize> inner_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;

  // Monitors and the pointer (monitors.cpp).
  Result<std::vector<app::Monitor>> monitors() const override;
  Result<std::optional<app::Monitor>> current_monitor(std::string_view label) const override;
  Result<std::optional<app::Monitor>> primary_monitor() const override;
  Result<app::PhysicalPosition> cursor_position() const override;

  // The desktop services' window parts (window_parts.cpp).
  Result<void> begin_move_drag(std::string_view label) override;
  Result<void> begin_resize_drag(std::string_view label, app::ResizeEdge edge,
                                 std::optional<app::PhysicalSize> min_size) override;
  Result<void> end_resize_drag(std::string_view label) override;
  Result<void> copy_image_to_clipboard(const app::RgbaImage& image) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view owner_label,
                                                   std::optional<std::string> current) override;

  // Called from the toolkit's signal handlers.
  void on_message(HostWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean decide(HostWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void window_event(const std::string& label, app::WindowEvent& event);
  void page_process_ended(HostWindow& w, WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void forget(const std::string& label);
  void serve(WebKitURISchemeRequest* request);

 private:
  // Runs `work` on the GTK thread and waits for its answer.
  template <class T, class F>
  Result<T> on_main(F work) const {
    if (std::this_thread::get_id() == main_thread_) return work();
    auto done = std::make_shared<std::promise<Result<T>>>();
    auto answer = done->get_future();
    {
      // Checked and posted under one lock: the stop drains what was posted.
      std::lock_guard lock(mu_);
      if (stopped_) return Err(std::string("the window host has stopped"));
      const_cast<GtkHost*>(this)->post([done, &work] { done->set_value(work()); });
    }
    return answer.get();
  }

  // `work` on the window with this label, on the GTK thread.
  template <class T, class F>
  Result<T> with_window(std::string_view label, F work) const {
    return on_main<T>([&]() -> Result<T> {
      auto w = windows_.get(label);
      if (!w) return Err(w.error());
      return work(***w);
    });
  }

  void create_web_context();                  // page_serving.cpp
  void build_window(const app::WindowSpec& spec);  // web_views.cpp
  Result<app::Json> host_operation(HostWindow& w, const app::Json& message);  // page_bridge.cpp
  void emit(std::optional<std::string> label, std::string_view event, const app::Json& payload);
  void deliver(HostWindow& w, const std::string& event, const std::string& script);
  void page_listens(HostWindow& w, const std::string& event);
  void open_external(const std::string& url);

  GtkHostOptions options_;
  app::ContentSecurityPolicy policy_;
  std::vector<std::string> unchanged_;
  app::PagePermissions permissions_;
  app::AssetTable assets_;
  std::thread::id main_thread_;
  app::HostHooks hooks_;
  WebKitWebContext* web_context_ = nullptr;
  app::WindowTable<std::unique_ptr<HostWindow>> windows_;  // GTK thread only
  mutable std::mutex mu_;
  bool exit_requested_ = false;
  bool running_ = false;
  bool stopped_ = false;
  int exit_code_ = 0;
};

// Toolkit helpers of the window and monitor operations (monitors.cpp).
double scale_of(GtkWidget* widget);
GdkMonitor* primary_of(GdkDisplay* display);
GdkMonitor* monitor_of(GtkWidget* widget);
// The window's input shape: empty while it lets the pointer through.
void apply_input_shape(HostWindow& w);
// After a request for a new size or place: answers it in the window manager's
// place when the manager does not (configure_answer.cpp).
void await_configure_answer(GtkWidget* window);
// Moves the window's frame to (x, y), logical pixels, and keeps that as its
// place until the window manager has moved it there or a moment has passed.
void move_window(HostWindow& w, int x, int y);
// The window manager reported a new place: the asked one stands no longer once
// the frame is there.
void settle_asked_place(HostWindow& w);
// The time of the user's last input to this program, for the window manager's
// focus rules (GDK_CURRENT_TIME when the display does not say).
guint32 user_time_of(GtkWidget* widget);
// Sets the time the window manager's focus rules see when the (realized) window
// maps: the user's last input when it should take the focus, 0 when not.
void set_map_time(GtkWidget* window, bool focus);
// Activates the window with that time once it maps (nothing when it is mapped).
void present_when_mapped(GtkWidget* window, guint32 time);
// The window manager's resize of the window at that edge, from the pointer (window_parts.cpp).
Result<void> begin_wm_resize(GtkWidget* window, GdkWindowEdge edge);
// Under KWin the overlay is of a kind that stays above a focused full-screen
// window; the program then drags it itself (window_parts.cpp). Both before map.
bool window_manager_is_kwin(GtkWidget* window);
// Under sway, before a hidden window is shown again: the place it had, and
// whether it may take the keyboard (sway_place.cpp).
void sway_before_show(GtkWidget* window, std::optional<GdkPoint> place, bool focus_on_map);
void set_above_fullscreen_kind(GtkWidget* window);

}  // namespace quorrix::platform
