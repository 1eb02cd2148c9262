/*
 * Drives the overlay through a chain of single wake-ups: a firing computes the damage snapshot on
 * a blocking worker, the completion sends it to the windows and does the periodic housekeeping,
 * and the last step arms the next wake-up. Because arming comes last, two ticks do not overlap
 * however long a snapshot takes. Deadlines stay on a fixed grid, so slow ticks skip grid points
 * instead of shifting later ones. The loop holds the application weakly and stops arming itself
 * once the application is gone.
 */
#include "app/tick_loop.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "app/app_state.hpp"
#include "base/ordered_json.hpp"
#include "app/loop_clock.hpp"
#include "app/setup.hpp"
#include "app/status_watch.hpp"
#include "pipeline/game_window.hpp"
#include "dps/snapshot.hpp"
#include "base/logger.hpp"

namespace quorrix::app {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::tick_loop";
// The tick counter is 1 on the first tick, so auto-hide begins about 10 s after the start: 20
// periods of 500 ms.
constexpr std::uint64_t kAutoHideFromTick = 21;
// Consecutive ticks without focus on the game or the overlay; a brief switch between windows does
// not minimize it.
constexpr std::uint64_t kHideAfterTicks = 3;
constexpr std::uint64_t kGeometryEveryTicks = 10;
// The game window, the capture status and the history every 3 s, as often as the windows polled them.
constexpr std::uint64_t kStatusEveryTicks = 6;
// Compared with the time from before the worker job was queued until after the emit, so waiting
// for the job gate counts too.
constexpr std::uint64_t kSlowTickMs = 200;
// Windows parks minimized windows near -32000; this bound keeps such positions out of the
// settings, while monitors left of or above the primary still pass.
constexpr std::int32_t kMinStoredCoordinate = -9999;
constexpr std::uint32_t kMinStoredExtent = 101;
// These labels are also part of the settings keys, such as window.history.x. Fight windows are not
// listed, so their geometry is not saved.
constexpr std::array<std::string_view, 3> kToolWindows = {"details", "settings", "history"};

// Timings are taken on the worker and travel with the snapshot, so that finish can report them in
// one line.
struct TimedSnapshot {
  std::uint64_t lock_wait_ms = 0;
  DpsSnapshot snapshot;
  std::uint64_t compute_ms = 0;
};

// The overlay leaves the top and goes to the task bar.
void minimize_window(WindowHost& host, std::string_view label) {
  (void)host.set_always_on_top(label, false);
  (void)host.minimize(label);
}

// The overlay comes back on top without taking the focus from the game.
void show_topmost_no_activate(WindowHost& host, std::string_view label) {
  (void)host.unminimize(label);
  (void)host.show_inactive(label);
  (void)host.set_always_on_top(label, true);
}

bool storable(PhysicalPosition p) { return p.x >= kMinStoredCoordinate && p.y >= kMinStoredCoordinate; }

void store_position(config::SettingsStore& settings, std::string x_key, std::string y_key,
                    PhysicalPosition p) {
  settings.set(std::move(x_key), std::to_string(p.x));
  settings.set(std::move(y_key), std::to_string(p.y));
}

// Only the pending wake-up or the running job's completion owns the loop, through
// shared_from_this; when neither is left, it is destroyed.
class TickLoop : public std::enable_shared_from_this<TickLoop> {
 public:
  // origin_ reads clock_ and due_ copies origin_, so this relies on the declaration order of the
  // members. The parameter has been moved from by then.
  TickLoop(WeakApp app, std::shared_ptr<LoopClock> clock)
      : app_(std::move(app)), clock_(std::move(clock)), origin_(clock_->now()), due_(origin_) {}

  void arm() {
    clock_->wake_at(due_, [self = shared_from_this()] { self->fire(); });
  }

 private:
  void fire() {
    // The next deadline is fixed before the work starts, so the time the work takes does not push
    // the grid back.
    due_ = next_tick_deadline(origin_, due_, clock_->now());
    ++tick_;
    auto app = app_.lock();
    if (!app) return;  // the program has ended; so does the loop
    auto state = app->state();
    // Without a state there is nothing to compute, but the tick still counts and the loop tries
    // again at the next deadline.
    if (!state) {
      arm();
      return;
    }
    const auto started = clock_->now();
    run_blocking(app->runtime(), &app->gates().ui_job_gate,
                 [weak = app_, clock = clock_]() -> Result<TimedSnapshot> {
                   // The job may run later than it was queued, so the application and its state
                   // are looked up again instead of being kept alive by the capture.
                   auto a = weak.lock();
                   auto s = a ? a->state() : nullptr;
                   if (!s) return Err(std::string("the application state is gone"));
                   TimedSnapshot out;
                   const auto before_lock = clock->now();
                   // The guard is held through the computation; waiting for it is timed separately
                   // to tell contention from slow calculation.
                   auto calculator = s->calculator->lock();
                   out.lock_wait_ms = elapsed_ms(*clock, before_lock);
                   const auto before_compute = clock->now();
                   out.snapshot = calculator->compute_snapshot();
                   out.compute_ms = elapsed_ms(*clock, before_compute);
                   return out;
                 },
                 std::function<void(Result<TimedSnapshot>)>(
                     [self = shared_from_this(), started](Result<TimedSnapshot> r) { self->finish(started, std::move(r)); }));
  }

  void finish(std::chrono::milliseconds started, Result<TimedSnapshot> timed) {
    auto app = app_.lock();
    if (!app) return;
    auto state = app->state();
    if (timed) {
      const auto before_emit = clock_->now();
      auto payload = parse_ordered_json(dps_snapshot_json(timed->snapshot));
      // Text that does not parse is not sent; the rest of the tick goes on.
      if (!payload.is_discarded()) app->emit_all("dps-update", payload);
      const auto emit_ms = elapsed_ms(*clock_, before_emit);
      const auto total_ms = elapsed_ms(*clock_, started);
      if (total_ms > kSlowTickMs)
        logging::warn(kLog, "Slow: lock={}ms calc={}ms emit={}ms total={}ms gen={}", timed->lock_wait_ms,
                      timed->compute_ms, emit_ms, total_ms, state->storage->damage_generation.load());
    } else {
      // A failed snapshot costs only this update: ping, auto-hide, geometry and the next arming
      // still follow.
      logging::warn(kLog, "DPS update failed: {}", timed.error());
    }
    if (auto ping = state->ping_tracker->latest_ping()) app->emit_all("ping-update", *ping);
    auto_hide(*app, *state);
    if (tick_ % kGeometryEveryTicks == 0) store_geometry(*app, *state);
    // Remainder 1 makes the first look fall on tick 1, then on 7, 13 and so on.
    if (tick_ % kStatusEveryTicks == 1) status_.look(*app, *state);
    arm();
  }

  // Minimizes the overlay after three ticks in a row without focus and brings it back when the
  // game or the overlay itself is in front. The setting is read on each call, so a change works
  // without a restart.
  void auto_hide(const App& app, AppState& state) {
    if (tick_ < kAutoHideFromTick) return;
    if (state.settings->get("dpsMeter.autoHideMeter") != "true") return;
    WindowHost& host = app.host();
    if (!host.has_window("main")) return;
    const auto& windows = app.platform().game_windows;
    const bool aion_fg = windows && is_game_foreground(*windows);
    const bool self_fg = host.is_focused("main").value_or(false);
    // When the host cannot answer, the overlay counts as visible and not minimized, so a failed
    // query does not trigger a restore.
    const bool visible = host.is_visible("main").value_or(true);
    const bool minimized = host.is_minimized("main").value_or(false);
    if (tick_ % 4 == 0)
      logging::trace(kLog, "auto-hide: aion_fg={} self_fg={} visible={} minimized={} hide_delay={}", aion_fg, self_fg,
                     visible, minimized, hide_delay_);
    if (aion_fg || self_fg) {
      hide_delay_ = 0;
      // Acts only on the change back; an overlay already showing is not raised or resized on each
      // tick.
      if (minimized || !visible) {
        show_topmost_no_activate(host, "main");
        app.emit_all("force-resize", nullptr);
      }
    } else if (visible && !minimized) {
      if (++hide_delay_ >= kHideAfterTicks) minimize_window(host, "main");
    }
  }

  void store_geometry(const App& app, AppState& state) {
    WindowHost& host = app.host();
    auto& settings = *state.settings;
    if (host.has_window("main"))
      if (auto p = host.outer_position("main"); p && storable(*p)) store_position(settings, "window.x", "window.y", *p);
    for (std::string_view label : kToolWindows) {
      // With a monitor configured for the details window, its place comes from that setting and is
      // not saved as the user's choice.
      if (label == "details" && details_monitor_setting(app)) continue;
      if (!host.has_window(label)) continue;
      auto visible = host.is_visible(label);
      if (!visible || !*visible) continue;
      auto position = host.outer_position(label);
      if (position && storable(*position))
        store_position(settings, fmt::format("window.{}.x", label), fmt::format("window.{}.y", label), *position);
      if (auto size = host.inner_size(label); size && size->width >= kMinStoredExtent && size->height >= kMinStoredExtent) {
        settings.set(fmt::format("window.{}.w", label), std::to_string(size->width));
        settings.set(fmt::format("window.{}.h", label), std::to_string(size->height));
      }
      if (label != "details" || !position) continue;
      auto outer = host.outer_size(label);
      if (!outer) continue;
      // A window filling a monitor does not count as placed by hand. The flag is only set here,
      // and build_details_window needs it before it restores the saved position.
      if (!covers_whole_monitor(app, position->x, position->y, static_cast<std::int32_t>(outer->width),
                                static_cast<std::int32_t>(outer->height)))
        settings.set("window.details.userPlaced", "true");
    }
  }

  WeakApp app_;
  std::shared_ptr<LoopClock> clock_;
  const std::chrono::milliseconds origin_;
  std::chrono::milliseconds due_;
  std::uint64_t tick_ = 0;
  std::uint64_t hide_delay_ = 0;
  StatusWatch status_;
};

}  // namespace

std::chrono::milliseconds next_tick_deadline(std::chrono::milliseconds origin, std::chrono::milliseconds due,
                                             std::chrono::milliseconds fired) {
  // With origin 0 and due 500, firing at 520 gives 1000. Firing at 1700 gives (1700 / 500 + 1) *
  // 500 = 2000. Firing exactly at 1000 gives 1500, since the result must lie after the firing.
  auto next = due + kTickPeriod;
  if (next > fired) return next;
  return origin + ((fired - origin) / kTickPeriod + 1) * kTickPeriod;
}

void ui_tick_loop(const App& app) { std::make_shared<TickLoop>(app.weak(), loop_clock(app))->arm(); }

bool covers_whole_monitor(const App& app, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  auto monitors = app.host().monitors();
  if (!monitors) return false;
  // 64-bit sums: a rectangle near the end of the coordinate range must not wrap.
  const std::int64_t right = std::int64_t{x} + width, bottom = std::int64_t{y} + height;
  for (const auto& m : *monitors) {
    const std::int64_t mx = m.position.x, my = m.position.y;
    if (mx >= x && my >= y && mx + m.size.width <= right && my + m.size.height <= bottom) return true;
  }
  return false;
}

std::optional<std::uint64_t> details_monitor_setting(const App& app) {
  auto state = app.state();
  if (!state) return std::nullopt;
  return details_monitor_of(state->settings->get("dpsMeter.detailsMonitor"));
}

}  // namespace quorrix::app
