/*
 * Windows are records in memory, and work runs from a queue instead of a real event loop.
 * Commands, close requests and other posts are appended under mu_; run() serves them until an exit
 * is asked for and nothing waits, run_pending() until the queue is empty. Both release mu_ before
 * calling an item, so work and hooks may call back into the host. The window methods find a record
 * by label under the same lock. start() has to come before any queued command is served, because
 * it installs the hooks that answer it.
 */
#include "app/headless/headless_host.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "app/setup.hpp"

namespace quorrix::app {

namespace {
// Reads the longest number at the front and cuts it off: "1920x1080" gives 1920 and leaves
// "x1080". On failure, overflow included, the text is left as it was.
template <class T> bool read_number(std::string_view& s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "+X" or "-X".
bool read_offset(std::string_view& s, std::int32_t& out) {
  // The sign is required and taken here because from_chars accepts no leading plus. The number may
  // carry its own minus, so "+-1920" gives -1920.
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  bool negative = s.front() == '-';
  s.remove_prefix(1);
  std::int32_t v = 0;
  if (!read_number(s, v)) return false;
  out = negative ? -v : v;
  return true;
}
}  // namespace

Result<std::vector<Monitor>> parse_monitor_spec(std::string_view spec) {
  std::vector<Monitor> out;
  std::size_t n = 0;
  // The second condition lets an empty spec in once, so it fails as a bad monitor instead of
  // giving an empty list. A trailing comma is accepted, while an empty entry between two commas is
  // an error.
  while (!spec.empty() || out.empty()) {
    auto comma = spec.find(',');
    std::string_view one = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    Monitor m;
    m.name = fmt::format("HEADLESS-{}", ++n);
    std::string_view s = one;
    if (!read_number(s, m.size.width) || !eat(s, 'x') || !read_number(s, m.size.height) ||
        !read_offset(s, m.position.x) || !read_offset(s, m.position.y))
      return Err(fmt::format("bad monitor \"{}\" (expected WxH+X+Y[@SCALE])", one));
    // Without "@" the monitor keeps its default scale. The negated test also refuses a NaN, which
    // a plain "<= 0" would let through.
    if (eat(s, '@') && (!read_number(s, m.scale_factor) || !(m.scale_factor > 0)))
      return Err(fmt::format("bad scale in monitor \"{}\"", one));
    // Text left over after a complete monitor is an error, as is a zero width or height.
    if (!s.empty() || m.size.width == 0 || m.size.height == 0)
      return Err(fmt::format("bad monitor \"{}\" (expected WxH+X+Y[@SCALE])", one));
    out.push_back(std::move(m));
    if (comma == std::string_view::npos) break;
  }
  return out;
}

HeadlessHost::HeadlessHost(Options options) : options_(std::move(options)) {}

void HeadlessHost::set_event_observer(std::function<void(const RecordedEvent&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<RecordedEvent> HeadlessHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::optional<HeadlessWindow> HeadlessHost::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  const HeadlessWindow* w = windows_.find(label);
  if (!w) return std::nullopt;
  return *w;
}

void HeadlessHost::set_cursor_position(PhysicalPosition p) {
  std::lock_guard lock(mu_);
  cursor_ = p;
}

void HeadlessHost::dispatch(CommandRequest request, CommandReply reply) {
  post([this, request = std::move(request), reply = std::move(reply)]() mutable {
    // Copied first because the request is moved into the hook and the error text still needs the
    // name.
    std::string name = request.command;
    // A missing hook and one that answers false both give the caller "command not found", so a
    // hook that takes the command must return true.
    if (!hooks_.invoke || !hooks_.invoke(std::move(request), reply)) reply(Err(command_not_found_text(name)));
  });
}

Result<void> HeadlessHost::request_close(std::string_view label) {
  if (!has_window(label)) return Err(window_not_found_text(label));
  // The window is looked up again when the work runs, since it may be gone by then: of two
  // requests in a row both succeed, and the second finds nothing to close.
  post([this, label = std::string(label)] {
    if (!has_window(label)) return;
    WindowEvent event{WindowEventKind::CloseRequested};
    if (hooks_.on_window_event) hooks_.on_window_event(label, event);
    // The handler keeps the window open by setting prevent_close on the event it was given.
    if (!event.prevent_close) (void)close_window(label);
  });
  return {};
}

void HeadlessHost::start(const std::vector<WindowSpec>& windows, HostHooks hooks) {
  // Stored first: create_window below reads the common initialization script from the hooks.
  hooks_ = std::move(hooks);
  // Windows exist before the Ready event and setup, so both can find them. With a repeated label
  // the first window stays and the error is dropped.
  for (const auto& spec : windows) (void)create_window(spec);
  for (auto& e : hooks_.extensions)
    if (e.on_run_event) e.on_run_event(RunEvent::Ready);
  if (hooks_.setup) hooks_.setup();
}

// Also runs what the work itself posts, and takes no notice of an exit request. Work that keeps
// posting itself would never let it return.
void HeadlessHost::run_pending() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

int HeadlessHost::run(const std::vector<WindowSpec>& windows, HostHooks hooks) {
  start(windows, std::move(hooks));
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return exit_requested_ || !queue_.empty(); });
      // What was asked before the exit is still served (a second quit_app is
      // answered and asks again); the loop ends once nothing is waiting.
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  // Sent after the last queued item, on the thread that called run().
  run_exit_events();
  std::lock_guard lock(mu_);
  return exit_code_;
}

void HeadlessHost::run_exit_events() {
  // Every extension gets ExitRequested before the first one gets Exit.
  for (auto event : {RunEvent::ExitRequested, RunEvent::Exit})
    for (auto& e : hooks_.extensions)
      if (e.on_run_event) e.on_run_event(event);
}

void HeadlessHost::exit(int code) {
  {
    std::lock_guard lock(mu_);
    // The first exit code stands: exit(0) followed by exit(3) ends with 0.
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
  }
  cv_.notify_all();
}

bool HeadlessHost::exit_requested() const {
  std::lock_guard lock(mu_);
  return exit_requested_;
}

// The item is queued under the lock and the notice sent after it, so a woken run() finds the mutex
// free.
void HeadlessHost::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_all();
}

void HeadlessHost::emit_all(std::string_view event, const Json& payload) {
  // No label marks an event sent to all windows; emit_to stores the one it was sent to.
  record(RecordedEvent{std::string(event), std::nullopt, payload});
}

void HeadlessHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  record(RecordedEvent{std::string(event), std::string(label), payload});
}

void HeadlessHost::record(const RecordedEvent& e) {
  std::function<void(const RecordedEvent&)> observer;
  {
    std::lock_guard lock(mu_);
    if (options_.record_events) events_.push_back(e);
    // The observer is copied so that it can be called without the lock, which lets it call
    // events() or replace itself. The event is already listed by then if recording is on; the
    // observer is told either way.
    observer = observer_;
  }
  if (observer) observer(e);
}

// Does not lock mu_, because its callers already hold it. Where monitors overlap, the first in the
// list wins.
std::optional<Monitor> HeadlessHost::monitor_at(PhysicalPosition p) const {
  for (const auto& m : options_.monitors) {
    // The far edges are outside: a monitor 1920 wide at x = 0 covers 0 to 1919, and x = 1920
    // belongs to its right-hand neighbour. The 64-bit sum cannot overflow.
    if (p.x >= m.position.x && p.x < m.position.x + static_cast<std::int64_t>(m.size.width) && p.y >= m.position.y &&
        p.y < m.position.y + static_cast<std::int64_t>(m.size.height))
      return m;
  }
  return std::nullopt;
}

Result<void> HeadlessHost::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mu_);
  if (windows_.contains(spec.label)) return Err(window_exists_text(spec.label));
  HeadlessWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  // A window created hidden never starts with the focus, whatever its spec says.
  w.focused = spec.visible && spec.focused;
  w.always_on_top = spec.always_on_top;
  // The common script comes before the window's own.
  if (!hooks_.initialization_script.empty()) w.init_scripts.push_back(hooks_.initialization_script);
  if (!spec.initialization_script.empty()) w.init_scripts.push_back(spec.initialization_script);
  const Monitor* primary = options_.monitors.empty() ? nullptr : &options_.monitors.front();
  double scale = primary ? primary->scale_factor : 1.0;
  // The spec is in logical units and is scaled by the first monitor, even when its position lies
  // on another: 800x600 at scale 1.5 becomes 1200x900.
  w.size = PhysicalSize{static_cast<std::uint32_t>(std::lround(spec.width * scale)),
                        static_cast<std::uint32_t>(std::lround(spec.height * scale))};
  w.position = spec.position.value_or(primary ? primary->position : PhysicalPosition{});
  // At most one window has the focus, so the others lose it before this one is added.
  if (w.focused)
    for (auto& [label, other] : windows_) other.focused = false;
  (void)windows_.add(spec.label, std::move(w));  // the label was checked above
  return {};
}

bool HeadlessHost::has_window(std::string_view label) const {
  std::lock_guard lock(mu_);
  return windows_.contains(label);
}

std::vector<std::string> HeadlessHost::window_labels() const {
  std::lock_guard lock(mu_);
  return windows_.labels();
}

// Runs f with mu_ held, so f must not call a method that locks it again. The readers here return
// values, not references, so nothing points into a record once the lock is gone.
template <class F>
auto HeadlessHost::with_window(std::string_view label, F f) const
    -> Result<decltype(f(std::declval<const HeadlessWindow&>()))> {
  std::lock_guard lock(mu_);
  auto w = windows_.get(label);
  if (!w) return Err(w.error());
  return f(**w);
}

// The same lock rule as for with_window holds for f; an unknown label gives an error and f is not
// run.
template <class F> Result<void> HeadlessHost::change_window(std::string_view label, F f) {
  std::lock_guard lock(mu_);
  auto w = windows_.get(label);
  if (!w) return Err(w.error());
  f(**w);
  return {};
}

// Removes the window at once and without a CloseRequested event; that is sent by request_close.
// The focus does not pass to another window.
Result<void> HeadlessHost::close_window(std::string_view label) {
  std::lock_guard lock(mu_);
  if (!windows_.take(label)) return Err(window_not_found_text(label));
  return {};
}

Result<void> HeadlessHost::show(std::string_view label) {
  return change_window(label, [](HeadlessWindow& w) { w.visible = true; });
}
// Showing never moves the focus in this host, so the two calls are the same.
Result<void> HeadlessHost::show_inactive(std::string_view label) { return show(label); }
Result<void> HeadlessHost::hide(std::string_view label) {
  return change_window(label, [](HeadlessWindow& w) {
    w.visible = false;
    // A later show() does not give the focus back; that takes a focus() call.
    w.focused = false;
  });
}
Result<void> HeadlessHost::focus(std::string_view label) {
  std::lock_guard lock(mu_);
  // Looked up before the focus is cleared, so an unknown label leaves the focused window as it
  // was.
  auto target = windows_.get(label);
  if (!target) return Err(target.error());
  for (auto& [l, w] : windows_) w.focused = false;
  (*target)->focused = true;
  return {};
}
Result<void> HeadlessHost::minimize(std::string_view label) {
  return change_window(label, [](HeadlessWindow& w) {
    w.minimized = true;
    w.focused = false;
  });
}
Result<void> HeadlessHost::unminimize(std::string_view label) {
  return change_window(label, [](HeadlessWindow& w) { w.minimized = false; });
}
Result<void> HeadlessHost::unmaximize(std::string_view label) {
  return change_window(label, [](HeadlessWindow& w) { w.maximized = false; });
}
Result<void> HeadlessHost::center(std::string_view label) {
  std::lock_guard lock(mu_);
  auto found = windows_.get(label);
  if (!found) return Err(found.error());
  HeadlessWindow& w = **found;
  auto m = monitor_at(w.position);
  // A window whose corner is on no monitor is centred on the first one. With no monitors the call
  // succeeds and moves nothing.
  if (!m && !options_.monitors.empty()) m = options_.monitors.front();
  if (!m) return {};
  // An 800x600 window on a 1920x1080 monitor at (0, 0) lands at (560, 240). A window larger than
  // the monitor has negative free space, raised to 0, so it starts at the monitor's corner.
  auto half = [](std::int64_t free) { return static_cast<std::int32_t>(std::max<std::int64_t>(0, free) / 2); };
  w.position = {m->position.x + half(std::int64_t{m->size.width} - w.size.width),
                m->position.y + half(std::int64_t{m->size.height} - w.size.height)};
  return {};
}
Result<void> HeadlessHost::set_position(std::string_view label, PhysicalPosition position) {
  return change_window(label, [&](HeadlessWindow& w) { w.position = position; });
}
Result<void> HeadlessHost::set_size(std::string_view label, PhysicalSize size) {
  return change_window(label, [&](HeadlessWindow& w) { w.size = size; });
}
Result<void> HeadlessHost::set_logical_size(std::string_view label, double width, double height) {
  // Uses the scale of the monitor the window is on: a width of 400 at 1.25 becomes 500. The lock
  // is dropped between the two calls, so a window closed in between gives set_size's error.
  auto scale = scale_factor(label);
  if (!scale) return Err(scale.error());
  return set_size(label, PhysicalSize{static_cast<std::uint32_t>(std::lround(width * *scale)),
                                      static_cast<std::uint32_t>(std::lround(height * *scale))});
}
Result<void> HeadlessHost::set_always_on_top(std::string_view label, bool on) {
  return change_window(label, [&](HeadlessWindow& w) { w.always_on_top = on; });
}
Result<void> HeadlessHost::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return change_window(label, [&](HeadlessWindow& w) { w.ignore_cursor_events = ignore; });
}

Result<bool> HeadlessHost::is_visible(std::string_view label) const {
  return with_window(label, [](const HeadlessWindow& w) { return w.visible; });
}
Result<bool> HeadlessHost::is_focused(std::string_view label) const {
  return with_window(label, [](const HeadlessWindow& w) { return w.focused; });
}
Result<bool> HeadlessHost::is_minimized(std::string_view label) const {
  return with_window(label, [](const HeadlessWindow& w) { return w.minimized; });
}
Result<PhysicalPosition> HeadlessHost::outer_position(std::string_view label) const {
  return with_window(label, [](const HeadlessWindow& w) { return w.position; });
}
// Windows have no frame here, so the inner position and size equal the outer ones.
Result<PhysicalPosition> HeadlessHost::inner_position(std::string_view label) const { return outer_position(label); }
Result<PhysicalSize> HeadlessHost::outer_size(std::string_view label) const {
  return with_window(label, [](const HeadlessWindow& w) { return w.size; });
}
Result<PhysicalSize> HeadlessHost::inner_size(std::string_view label) const { return outer_size(label); }
Result<double> HeadlessHost::scale_factor(std::string_view label) const {
  return with_window(label, [this](const HeadlessWindow& w) {
    // The window's top left corner decides. Off every monitor the first one's scale applies, and
    // 1.0 when there are none.
    auto m = monitor_at(w.position);
    if (!m && !options_.monitors.empty()) m = options_.monitors.front();
    return m ? m->scale_factor : 1.0;
  });
}

Result<std::vector<Monitor>> HeadlessHost::monitors() const { return options_.monitors; }
Result<std::optional<Monitor>> HeadlessHost::current_monitor(std::string_view label) const {
  // Unlike scale_factor this does not fall back to the first monitor: a corner outside all of them
  // answers none.
  return with_window(label, [this](const HeadlessWindow& w) { return monitor_at(w.position); });
}
Result<std::optional<Monitor>> HeadlessHost::primary_monitor() const {
  if (options_.monitors.empty()) return std::optional<Monitor>{};
  // The first monitor given counts as the primary.
  return std::optional<Monitor>(options_.monitors.front());
}
Result<PhysicalPosition> HeadlessHost::cursor_position() const {
  std::lock_guard lock(mu_);
  return cursor_;
}

}  // namespace quorrix::app
