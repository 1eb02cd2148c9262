#pragma once
// A window host without a display: windows are records, events are recorded
// (and handed to an observer), the loop is a queue of work on the thread that
// calls run(). Tests and meter-headless drive the application through it.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "app/window_host.hpp"
#include "app/window_table.hpp"

namespace quorrix::app {

struct HeadlessWindow {
  WindowSpec spec;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  bool ignore_cursor_events = false;
  PhysicalPosition position;  // outer = inner: headless windows have no frame
  PhysicalSize size;
  // What the page would run before its own scripts: the host's start-up
  // script, then the window's own.
  std::vector<std::string> init_scripts;
};

struct RecordedEvent {
  std::string event;
  std::optional<std::string> label;  // none: sent to every window
  Json payload;
};

// "WxH+X+Y[@SCALE]" joined by ","; the first monitor is the primary one.
Result<std::vector<Monitor>> parse_monitor_spec(std::string_view spec);

class HeadlessHost : public WindowHost {
 public:
  struct Options {
    std::optional<std::filesystem::path> app_data_dir;
    std::optional<std::filesystem::path> resource_dir;
    std::vector<Monitor> monitors = {Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, 1.0}};
    bool record_events = true;
  };
  explicit HeadlessHost(Options options);

  // Sees every event as it is emitted, on the emitting thread.
  void set_event_observer(std::function<void(const RecordedEvent&)> observer);
  std::vector<RecordedEvent> events() const;
  std::optional<HeadlessWindow> window(std::string_view label) const;
  const HostHooks& hooks() const { return hooks_; }
  void set_cursor_position(PhysicalPosition p);

  // From any thread: the request reaches the dispatcher on the loop's thread;
  // a name that is no command is rejected with the not-found text.
  void dispatch(CommandRequest request, CommandReply reply);
  // Runs queued work on the calling thread until the queue is empty (tests
  // that drive the host without run(), and work posted after run() ended).
  void run_pending();
  // Installs the hooks and creates the windows without running the loop.
  void start(const std::vector<WindowSpec>& windows, HostHooks hooks);

  int run(const std::vector<WindowSpec>& windows, HostHooks hooks) override;
  void exit(int code) override;
  void post(std::function<void()> work) override;
  bool exit_requested() const;

  std::optional<std::filesystem::path> app_data_dir() const override { return options_.app_data_dir; }
  std::optional<std::filesystem::path> resource_dir() const override { return options_.resource_dir; }

  void emit_all(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  Result<void> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> close_window(std::string_view label) override;
  // From any thread: the close request runs on the host's loop.
  Result<void> request_close(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> show_inactive(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> center(std::string_view label) override;
  Result<void> set_position(std::string_view label, PhysicalPosition position) override;
  Result<void> set_size(std::string_view label, PhysicalSize size) override;
  Result<void> set_logical_size(std::string_view label, double width, double height) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;

  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Result<PhysicalPosition> inner_position(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;

  Result<std::vector<Monitor>> monitors() const override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<PhysicalPosition> cursor_position() const override;

 private:
  template <class F> auto with_window(std::string_view label, F f) const -> Result<decltype(f(std::declval<const HeadlessWindow&>()))>;
  template <class F> Result<void> change_window(std::string_view label, F f);
  std::optional<Monitor> monitor_at(PhysicalPosition p) const;
  void run_exit_events();
  void record(const RecordedEvent& event);

  Options options_;
  HostHooks hooks_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  WindowTable<HeadlessWindow> windows_;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> observer_;
  std::deque<std::function<void()>> queue_;
  PhysicalPosition cursor_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace quorrix::app
