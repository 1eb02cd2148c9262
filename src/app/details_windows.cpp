/*
 * Routes requests for a details view to the right window and places the details window on a
 * monitor. A request for an open window is sent as an event; otherwise it is parked under the
 * window's label before the window is built, and the new page takes it when it is ready.
 * DetailsRequests is the shared state between these steps: parked requests under a mutex, and the
 * last monitor as an atomic value. A newly created details window also gets a timer that reveals
 * it in case its page never reports ready.
 */
#include "app/details_windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "app/loop_clock.hpp"
#include "app/tick_loop.hpp"
#include "app/tool_windows.hpp"
#include "base/logger.hpp"
#include "base/ordered_json.hpp"

namespace quorrix::app {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::windows";
constexpr std::chrono::milliseconds kSafetyNetDelay{1500};

// Unminimize, show, focus: a hidden or minimized window comes back in front.
void reveal(WindowHost& host, std::string_view label) {
  (void)host.unminimize(label);
  (void)host.show(label);
  (void)host.focus(label);
}
}  // namespace

void DetailsRequests::park(const std::string& label, Json request) {
  std::lock_guard lock(mu_);
  // One request is kept for each label, so a newer one replaces an older one that was not yet
  // taken.
  pending_[label] = std::move(request);
}

std::optional<Json> DetailsRequests::take(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(label);
  if (it == pending_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry; a request is thus handed out once, and a second
  // take finds nothing.
  Json request = std::move(it->second);
  pending_.erase(it);
  return request;
}

std::optional<std::uint64_t> DetailsRequests::last_monitor() const {
  // The atomic holds a plain number, so kNoMonitor stands for "none". It is loaded once, so the
  // test and the returned value agree.
  auto v = last_monitor_.load();
  if (v == kNoMonitor) return std::nullopt;
  return v;
}

void DetailsRequests::set_last_monitor(std::optional<std::uint64_t> index) { last_monitor_ = index.value_or(kNoMonitor); }

// Works through nested values: objects are rebuilt in name order, while arrays keep their order
// because it carries meaning.
Json with_sorted_members(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(with_sorted_members(v));
    return out;
  }
  if (!value.is_object()) return value;
  // std::string compares its bytes as unsigned: byte order.
  std::map<std::string, const Json*> by_name;
  for (const auto& [k, v] : value.items()) by_name.emplace(k, &v);
  Json out = Json::object();
  for (const auto& [k, v] : by_name) append_new_member(out, k, with_sorted_members(*v));
  return out;
}

std::string shortest_decimal(double value) {
  char buf[400];
  // With no precision given, to_chars writes the fewest digits that read back as the same value,
  // never with an exponent: 1280.0 gives 1280 and 1.25 gives 1.25.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

// A missing member or one that is not a string counts as empty, so a fight request without a
// usable id falls through to the details window.
std::string details_request_target(const Json& payload) {
  auto member = [&](const char* key) -> std::string {
    if (!payload.is_object()) return {};
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string kind = member("kind");
  if (kind == "fight") {
    std::string fight_id = member("fightId");
    if (!fight_id.empty()) return fight_window_label(fight_id);
  }
  if (kind == "history") return "history";
  return "details";
}

Result<void> request_details_view(const App& app, Json payload) {
  auto requests = app.shared<DetailsRequests>();
  const std::uint64_t seq = requests->next_seq();
  if (!payload.is_object()) payload = Json::object();
  // Overwrites any `seq` the caller sent, so the number is always this program's own. It is added
  // before the sort so that it takes its place among the members.
  payload["seq"] = seq;
  payload = with_sorted_members(payload);
  auto kind = payload.find("kind");
  const bool fight_kind = kind != payload.end() && *kind == "fight";
  const std::string label = details_request_target(payload);

  WindowHost& host = app.host();
  if (host.has_window(label)) {
    (void)requests->take(label);  // the event below carries the newer one
    // A failed query counts as "not away", so an unsure answer does not pull a window to the
    // front. A visible window is still focused when a fight was asked for.
    auto visible = host.is_visible(label);
    bool away = visible && !*visible;
    if (!away) {
      auto minimized = host.is_minimized(label);
      away = minimized && *minimized;
    }
    if (away) reveal(host, label);
    else if (fight_kind) (void)host.focus(label);
    host.emit_to(label, "details-request", payload);
    return {};
  }

  // Parked before the build, since the new page may ask for its request as soon as it runs.
  requests->park(label, payload);
  Result<void> built;
  if (label == "history") {
    built = build_history_window(app);
  } else if (label != "details") {
    built = build_fight_window(app, label);
  } else if (auto monitor = details_monitor_setting(app)) {
    built = open_details_on_monitor(app, *monitor, false);
  } else {
    // Forgets the earlier monitor, or details_window_ready would report a placement that this
    // window never had.
    requests->set_last_monitor(std::nullopt);
    built = build_details_window(app);
  }
  // A later window with this label must not replay a request of a failed build.
  if (!built) (void)requests->take(label);
  return built;
}

Result<void> open_details_on_monitor(const App& app, std::uint64_t n, bool force) {
  WindowHost& host = app.host();
  auto monitors = host.monitors();
  if (!monitors) return Err(monitors.error());
  if (monitors->empty()) return Err(std::string("no monitors reported"));
  if (n >= monitors->size()) return Err(fmt::format("monitor {} is not connected", n));
  // Remembered before the window exists, because details_window_ready reads it to send the
  // placement once the page is up.
  app.shared<DetailsRequests>()->set_last_monitor(n);

  const Monitor& m = (*monitors)[n];
  const double s = m.scale_factor;
  // Physical pixels divided by the scale give logical ones: a 3840x2160 monitor at x 1920 with
  // scale 1.5 becomes 2560x1440 at x 1280.
  const double lw = m.size.width / s, lh = m.size.height / s, lx = m.position.x / s, ly = m.position.y / s;
  logging::info(kLog, "details window -> monitor {} '{}' physical {}x{} at {},{} (scale {}) => logical {}x{} at {},{}", n,
                m.name, m.size.width, m.size.height, m.position.x, m.position.y, shortest_decimal(s),
                shortest_decimal(lw), shortest_decimal(lh), shortest_decimal(lx), shortest_decimal(ly));

  if (host.has_window("details")) {
    if (force) {
      (void)host.unmaximize("details");
      (void)host.set_position("details", m.position);
      (void)host.set_size("details", m.size);
    }
    (void)host.show("details");
    (void)host.unminimize("details");
    (void)host.focus("details");
    // This page already exists and will not report ready again, so the placement is sent from
    // here.
    emit_details_placed(app, n);
    return {};
  }

  WindowSpec spec = details_window_spec();
  spec.width = lw;
  spec.height = lh;
  // The usual minimum size is dropped so that the window can also fit a monitor smaller than that.
  spec.min_width.reset();
  spec.min_height.reset();
  // The host takes positions in physical pixels; this is (lx, ly) in the
  // monitor's own logical pixels.
  spec.position = m.position;
  if (auto created = host.create_window(spec); !created) return created;
  (void)host.set_logical_size("details", lw, lh);
  // With `force` the saved position is not even tried; without it, filling the monitor is the
  // fallback when nothing could be restored.
  if (force || !restore_tool_window_position(app, "details")) {
    // Physical pixels, so it fills the monitor whatever scale it was created at.
    (void)host.set_position("details", m.position);
    (void)host.set_size("details", m.size);
  }
  details_safety_net_task(app);
  return {};
}

void emit_details_placed(const App& app, std::uint64_t n) {
  WindowHost& host = app.host();
  auto monitors = host.monitors();
  if (!monitors || n >= monitors->size()) return;
  std::string primary_name;  // empty: none, or a primary without a name
  if (auto p = host.primary_monitor(); p && *p) primary_name = (*p)->name;
  auto counts_as_primary = [&](const Monitor& m) { return m.name == primary_name; };

  const Monitor& placed = (*monitors)[n];
  const bool placed_primary = counts_as_primary(placed);
  // The primary monitor is number 1 and the rest follow in index order. If index 1 of three is
  // primary, index 0 has one monitor ahead and is number 2, and index 2 has two ahead and is
  // number 3.
  std::size_t before = 0;  // monitors ahead of n in the order (not primary, index)
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    if (i == n) continue;
    const bool primary = counts_as_primary((*monitors)[i]);
    if ((primary && !placed_primary) || (primary == placed_primary && i < n)) ++before;
  }
  Json payload = Json::object();
  payload["height"] = placed.size.height;
  // The empty test keeps an unnamed monitor from being reported as primary when no primary name is
  // known.
  payload["isPrimary"] = !primary_name.empty() && placed.name == primary_name;
  payload["number"] = before + 1;
  payload["width"] = placed.size.width;
  host.emit_to("details", "details-placed", payload);
}

void details_safety_net_task(const App& app) {
  auto clock = loop_clock(app);
  clock->wake_at(clock->now() + kSafetyNetDelay, [weak = app.weak()] {
    auto a = weak.lock();
    // A window closed during the delay is not brought back. The timer is not cancelled when the
    // page reports ready, so an open window is shown and focused either way.
    if (!a || !a->host().has_window("details")) return;
    (void)a->host().show("details");
    (void)a->host().focus("details");
    logging::info(kLog, "details window revealed (safety net)");
  });
}

}  // namespace quorrix::app
