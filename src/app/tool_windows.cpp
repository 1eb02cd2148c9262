/*
 * Creates the tool windows and decides where they first appear. A builder fills in a spec, creates
 * the window and then either restores a saved position or centres the window and moves it clear of
 * the overlay. Creation has to come first, because placement works from the outer size the host
 * reports for the real window. The rest turns fight ids into window labels and monitors into JSON
 * descriptors. Nothing is kept here between calls; saved geometry comes from the settings store.
 */
#include "app/tool_windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_state.hpp"
#include "app/setup.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/text_fold.hpp"

namespace quorrix::app {

// The listeners run in the capture phase, and stopPropagation keeps the page's own click handlers
// from acting a second time. Closing dispatches settings-hidden before the host is asked.
// Exceptions and rejected calls are swallowed, so a missing host object does not break the page. A
// click may land on a text node, which has no closest, hence the step to its parent element.
const std::string_view kSettingsWindowScript = R"js(
window.__QX_VIEW__ = 'settings';
(function () {
  function call(cmd) {
    if (cmd === 'close_settings_window') {
      try { window.dispatchEvent(new Event('settings-hidden')); } catch (_) {}
    }
    try {
      var host = window.__QX_HOST__;
      var pending = host && host.invoke(cmd, {});
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    } catch (_) {}
  }
  function inside(event, selector) {
    var node = event.target;
    if (node && node.nodeType !== 1) node = node.parentElement;
    return !!(node && typeof node.closest === 'function' && node.closest(selector));
  }
  document.addEventListener('click', function (event) {
    if (inside(event, '.quitButton')) {
      event.stopPropagation();
      call('quit_app');
    } else if (inside(event, '.settingsClose')) {
      event.stopPropagation();
      call('close_settings_window');
    }
  }, true);
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') call('close_settings_window');
  }, true);
})();
)js";

namespace {

constexpr double kDetailsWidth = 1180, kDetailsHeight = 760;
constexpr double kDetailsMinWidth = 520, kDetailsMinHeight = 360;
// Limits the characters taken from the id; one of several bytes counts once, since it becomes a
// single "_".
constexpr std::size_t kFightLabelIdBytes = 40;
constexpr int kCascadeStep = 34;
// Offsets run 0, 34, 68, 102, 136, 170 and then start over, so a long row of fight windows does
// not wander off the screen.
constexpr std::size_t kCascadeLength = 6;

WindowSpec with_min_size(WindowSpec spec, double min_width, double min_height) {
  spec.min_width = min_width;
  spec.min_height = min_height;
  return spec;
}

// Creates the window and sets its logical size once more (some window managers
// adjust the size a window was created with).
Result<void> create_tool_window(const App& app, const WindowSpec& spec) {
  WindowHost& host = app.host();
  if (auto created = host.create_window(spec); !created) return created;
  (void)host.set_logical_size(spec.label, spec.width, spec.height);
  return {};
}

constexpr double kGapToOverlay = 16;

// Physical pixels with right and bottom exclusive: boxes that merely touch do not overlap. 64-bit
// edges keep position plus size from overflowing.
struct Box {
  std::int64_t left, top, right, bottom;
  bool overlaps(const Box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

std::optional<Box> outer_box(const WindowHost& host, std::string_view label) {
  auto p = host.outer_position(label);
  auto s = host.outer_size(label);
  if (!p || !s) return std::nullopt;
  return Box{p->x, p->y, std::int64_t{p->x} + s->width, std::int64_t{p->y} + s->height};
}

// A tool window's first place: where it would cover the overlay (or the overlay
// it), it goes beside the overlay on the side with more room, whole; where it
// does not fit there it stays where it is, since a narrowed window cuts off its
// table's columns.
void keep_off_overlay(const App& app, std::string_view label) {
  WindowHost& host = app.host();
  if (!host.has_window("main") || !host.is_visible("main").value_or(false)) return;
  auto overlay = outer_box(host, "main");
  auto own = outer_box(host, label);
  auto monitor = host.current_monitor("main");
  // Anything the host cannot report leaves the window where it is, as does a window already clear
  // of the overlay.
  if (!overlay || !own || !monitor || !*monitor || !overlay->overlaps(*own)) return;
  const Monitor& m = **monitor;
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  // The gap is given in logical pixels while all boxes are physical: at scale 1.5 it becomes 24.
  const auto gap = static_cast<std::int64_t>(std::lround(kGapToOverlay * s));
  const std::int64_t right_room = std::int64_t{m.position.x} + m.size.width - (overlay->right + gap);
  const std::int64_t left_room = overlay->left - gap - m.position.x;
  // On a 1920 wide monitor at 0 with scale 1 and an overlay from 100 to 500, the right has 1920 -
  // 516 = 1404 free and the left 84, so a window 1180 wide goes to x = 516. Equal room chooses the
  // right.
  const bool to_right = right_room >= left_room;
  const std::int64_t room = to_right ? right_room : left_room;
  const std::int64_t width = own->right - own->left;
  if (width > room) return;
  // Only the horizontal place changes; the top stays as it was.
  const std::int64_t x = to_right ? overlay->right + gap : overlay->left - gap - width;
  (void)host.set_position(label, {static_cast<std::int32_t>(x), static_cast<std::int32_t>(own->top)});
}

bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// The size is logical; create_tool_window applies it again after creation. The window has no
// native frame, so the page must supply its own close control.
WindowSpec tool_window_spec(std::string label, std::string title, std::string_view script, double width,
                            double height) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = "index.html";
  spec.title = std::move(title);
  spec.width = width;
  spec.height = height;
  spec.visible = true;
  spec.focused = true;
  spec.decorations = false;
  spec.transparent = false;
  spec.resizable = true;
  spec.always_on_top = true;
  spec.skip_taskbar = false;
  spec.shadow = true;
  spec.type = WindowType::Dialog;
  spec.background_color = "#0a0e16";
  spec.initialization_script = std::string(script);
  return spec;
}

WindowSpec details_window_spec() {
  return with_min_size(tool_window_spec("details", "Velmor — Details", kDetailsViewScript, kDetailsWidth, kDetailsHeight),
                       kDetailsMinWidth, kDetailsMinHeight);
}

Result<void> build_details_window(const App& app) {
  if (auto built = create_tool_window(app, details_window_spec()); !built) return built;
  auto state = app.state();
  // The saved position alone is not enough: the tick loop also stores it while the window fills a
  // monitor. The flag tells a place chosen by the user from such a one, and without it the saved
  // values are not even read.
  bool user_placed = state && trim_unicode_space(state->settings->get("window.details.userPlaced").value_or("")) == "true";
  if (!user_placed || !restore_tool_window_position(app, "details")) {
    centre_on_main_window_monitor(app, "details");
    keep_off_overlay(app, "details");
  }
  return {};
}

Result<void> build_fight_window(const App& app, const std::string& label) {
  WindowHost& host = app.host();
  std::size_t open = 0;
  // Counted before creation, so the new window is not included. The live window's label "details"
  // lacks the dash and does not match the prefix. With two fight windows open, the third is
  // shifted by 68 pixels.
  for (const auto& other : host.window_labels())
    if (other.starts_with(kFightWindowPrefix)) ++open;
  const int offset = static_cast<int>(open % kCascadeLength) * kCascadeStep;

  auto spec = with_min_size(tool_window_spec(label, "Velmor — Fight", kDetailsViewScript, kDetailsWidth, kDetailsHeight),
                            kDetailsMinWidth, kDetailsMinHeight);
  if (auto built = create_tool_window(app, spec); !built) return built;
  centre_on_main_window_monitor(app, label);
  keep_off_overlay(app, label);
  // The shift comes last because the two placement steps before it set absolute positions and
  // would undo it.
  if (offset > 0)
    if (auto p = host.outer_position(label)) (void)host.set_position(label, {p->x + offset, p->y + offset});
  return {};
}

Result<void> build_history_window(const App& app) {
  auto spec = with_min_size(tool_window_spec("history", "Velmor — Battle History", kHistoryViewScript, 1100, 720), 480, 360);
  if (auto built = create_tool_window(app, spec); !built) return built;
  // The default placement runs only when nothing was restored; a restored position stays even if
  // it overlaps the overlay.
  if (!restore_tool_window_position(app, "history")) {
    centre_on_main_window_monitor(app, "history");
    keep_off_overlay(app, "history");
  }
  return {};
}

Result<void> build_settings_window(const App& app) {
  auto spec = with_min_size(tool_window_spec("settings", "Velmor — Settings", kSettingsWindowScript, 760, 820), 520, 420);
  if (auto built = create_tool_window(app, spec); !built) return built;
  // Unlike the other tool windows, this one is centred by the host, not explicitly on the
  // overlay's monitor.
  if (!restore_tool_window_position(app, "settings")) {
    (void)app.host().center("settings");
    keep_off_overlay(app, "settings");
  }
  return {};
}

// The id "ab é9" gives "details-ab__9-" and 12 hex digits. The longest label has 8 + 40 + 1 + 12 =
// 61 characters.
std::string fight_window_label(std::string_view fight_id) {
  std::string label(kFightWindowPrefix);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < fight_id.size() && kept < kFightLabelIdBytes; ++kept) {
    const auto c = static_cast<unsigned char>(fight_id[i++]);
    if (is_ascii_alnum(c)) {
      label.push_back(static_cast<char>(c));
      continue;
    }
    label.push_back('_');
    // The rest of a character of several bytes.
    if (c >= 0xC0)
      while (i < fight_id.size() && (static_cast<unsigned char>(fight_id[i]) & 0xC0) == 0x80) ++i;
  }
  // The cut and the "_" make different ids alike; the hash of the whole id
  // keeps them apart.
  Sha256 hash;
  // Hashes the untouched id, not the shortened label, so ids that differ only after the cut still
  // get different digests.
  auto digest = hash.add(fight_id).finish();
  label += '-';
  append_hex(label, std::span(digest).first(6));
  return label;
}

void centre_on_main_window_monitor(const App& app, std::string_view label) {
  WindowHost& host = app.host();
  if (!host.has_window("main")) {
    (void)host.center(label);
    return;
  }
  auto monitor = host.current_monitor("main");
  auto size = host.outer_size(label);
  if (!monitor || !*monitor || !size) {
    (void)host.center(label);
    return;
  }
  const Monitor& m = **monitor;
  // Differences as signed 32-bit numbers, halved toward zero.
  auto half_free = [](std::uint32_t room, std::uint32_t used) {
    // The unsigned difference wraps when the window is larger than the monitor, and the cast turns
    // it negative: 1000 - 1180 becomes -180, and the result is clamped to 0. A room of 1920 gives
    // 740 / 2 = 370.
    auto diff = static_cast<std::int32_t>(room - used);
    return std::max(0, diff / 2);
  };
  (void)host.set_position(label, {m.position.x + half_free(m.size.width, size->width),
                                  m.position.y + half_free(m.size.height, size->height)});
}

std::optional<std::int32_t> read_window_axis_setting(const AppState& state, std::string_view label,
                                                     std::string_view axis) {
  auto text = state.settings->get(fmt::format("window.{}.{}", label, axis));
  if (!text) return std::nullopt;
  auto n = parse_signed_decimal(trim_unicode_space(*text));
  // The range is checked before the narrowing cast, so an oversized number counts as missing
  // instead of turning into some other coordinate.
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

// Nothing is moved until both axes have been read and checked, so on false the caller can place
// the window from scratch.
bool restore_tool_window_position(const App& app, std::string_view label) {
  auto state = app.state();
  if (!state) return false;
  auto x = read_window_axis_setting(*state, label, "x");
  auto y = read_window_axis_setting(*state, label, "y");
  // The same lower bound as the tick loop uses for storing, so values that got into the settings
  // another way are held to it too.
  if (!x || !y || *x < -9999 || *y < -9999) return false;
  WindowHost& host = app.host();
  if (!saved_position_on_desktop(host, label, {*x, *y})) return false;
  (void)host.set_position(label, {*x, *y});
  if (label == "settings") return true;  // it keeps its built size
  auto w = read_window_axis_setting(*state, label, "w");
  auto h = read_window_axis_setting(*state, label, "h");
  // Too small or incomplete sizes are ignored and the built size stays; the position still counts
  // as restored.
  if (w && h && *w >= 201 && *h >= 151)
    (void)host.set_size(label, {static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)});
  return true;
}

Json describe_monitor(const Monitor& monitor, std::size_t index, const std::optional<PrimaryMonitor>& primary) {
  std::string name = monitor.name.empty() ? fmt::format("Display {}", index + 1) : monitor.name;
  // The primary is recognised by name alone, so a primary monitor without a name marks no
  // descriptor.
  const bool is_primary = primary && !primary->name.empty() && primary->name == name;
  std::string side;
  if (primary && !is_primary) {
    const std::int64_t x = monitor.position.x, y = monitor.position.y;
    const std::int64_t px = primary->position.x, py = primary->position.y;
    // Horizontal sides are tested first: with a 1920x1080 primary at 0,0, a monitor at 1920,1080
    // is "right", not "below". One that overlaps the primary on both axes, such as a mirror, keeps
    // an empty side.
    if (x >= px + primary->size.width) side = "right";
    else if (x + monitor.size.width <= px) side = "left";
    else if (y >= py + primary->size.height) side = "below";
    else if (y + monitor.size.height <= py) side = "above";
  }
  Json d = Json::object();
  d["height"] = monitor.size.height;
  d["index"] = index;
  d["isPrimary"] = is_primary;
  d["name"] = std::move(name);
  d["scaleFactor"] = monitor.scale_factor;
  d["side"] = std::move(side);
  d["width"] = monitor.size.width;
  d["x"] = monitor.position.x;
  d["y"] = monitor.position.y;
  return d;
}

Json monitor_descriptors(const std::vector<Monitor>& monitors, const std::optional<PrimaryMonitor>& primary) {
  std::vector<Json> described;
  for (std::size_t i = 0; i < monitors.size(); ++i) described.push_back(describe_monitor(monitors[i], i, primary));
  // Each "index" was set before sorting, so it still names the place in the host's list after the
  // primary has moved to the front.
  std::stable_sort(described.begin(), described.end(), [](const Json& a, const Json& b) {
    return a["isPrimary"].get<bool>() && !b["isPrimary"].get<bool>();
  });
  return Json(described);
}

Json list_monitor_descriptors(const WindowHost& host) {
  std::optional<PrimaryMonitor> primary;
  // If the primary cannot be found, the monitors are still described, with isPrimary false and no
  // side.
  if (auto p = host.primary_monitor(); p && *p) primary = PrimaryMonitor{(*p)->name, (*p)->position, (*p)->size};
  auto monitors = host.monitors();
  if (!monitors) return Json::array();
  return monitor_descriptors(*monitors, primary);
}

}  // namespace quorrix::app
