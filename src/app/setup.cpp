/*
 * Turns the settings and the folders on disk into one running application state. setup_app settles
 * the data folder, finds the game data, loads the names in the chosen language, builds the
 * pipeline objects, applies the settings to them and publishes them as one AppState. Only after
 * that does it place the overlay, start capture with its dispatch thread and launch the background
 * tasks, which work on that state. Storage, name tables, port detector and ping tracker are shared
 * by pointer between AppState and the decoding side. The small parsers give none for malformed
 * settings text, so the default stays in force.
 */
#include "app/setup.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/details_reopen.hpp"
#include "app/fight_saving.hpp"
#include "app/hotkeys.hpp"
#include "app/supporter_watch.hpp"
#include "app/tick_loop.hpp"
#include "base/atomic_file.hpp"
#include "base/logger.hpp"
#include "base/packet_log.hpp"
#include "base/text_fold.hpp"
#include "combat/abnormal_tracker.hpp"
#include "gamedata/dot_skills.hpp"
#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/capture_refusal.hpp"
#include "pipeline/connection_streams.hpp"
#include "share/slice_store.hpp"

namespace quorrix::app {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::setup";
}  // namespace

std::vector<fs::path> game_data_candidates(const fs::path& resource_dir) {
  // The first three hang off the resource folder; the last two are relative to the working
  // directory and so depend on where the program was started.
  return {resource_dir / "data", resource_dir / "_up_" / "src" / "data", resource_dir / ".." / "src" / "data",
          fs::path("src/data"), fs::path("../src/data")};
}

std::optional<fs::path> find_game_data_dir(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    // The error_code overloads keep a failing lookup from throwing: a folder that cannot be
    // examined is passed over like a missing one. The second test stops an unrelated folder named
    // "data" from ending the search.
    if (!fs::exists(c, ec) || ec) continue;
    if (!fs::exists(c / "i18n" / "skills", ec) || ec) continue;
    return c;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  // The sign is taken off by hand because the digits are read as unsigned. from_chars then accepts
  // no sign of its own, so "+-5" is refused.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Comparing `end` with the end of the text refuses trailing characters: "12a" parses as 12 but
  // stops one character early.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive. 9223372036854775808 is valid only
    // after "-", and it is returned as the minimum directly, since it does not fit the signed type
    // before negation.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only one plus is dropped, so "++5" and a lone "+" give none.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> all_targets_window_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // A number out of range is still used, at the nearest limit: "5000" becomes 10000. Text that is
  // no number, or overflows 64 bits, gives none, and the calculator keeps the window it was built
  // with.
  auto n = parse_signed_decimal(trim_unicode_space(*value));
  if (!n) return std::nullopt;
  return std::clamp<std::int64_t>(*n, DpsCalculator::kMinAllTargetsWindowMs, DpsCalculator::kMaxAllTargetsWindowMs);
}

std::optional<std::uint64_t> details_monitor_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trim_unicode_space(*value);
  if (trimmed == "off") return std::nullopt;
  return parse_unsigned_decimal(trimmed);
}

std::optional<PhysicalPosition> saved_overlay_position(const config::SettingsStore& settings) {
  auto axis = [&](std::string_view key) -> std::optional<std::int32_t> {
    auto text = settings.get(key);
    if (!text) return std::nullopt;
    auto n = parse_signed_decimal(*text);
    // The range is tested in 64 bits before narrowing, so "3000000000" is dropped instead of
    // wrapping to a negative place.
    if (!n || *n < -9999 || *n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*n);
  };
  auto x = axis("window.x");
  auto y = axis("window.y");
  // One bad axis discards both, so a saved x is never paired with a made-up y.
  if (!x || !y) return std::nullopt;
  return PhysicalPosition{*x, *y};
}

PhysicalPosition first_overlay_position(const Monitor& primary) {
  constexpr double kFromLeft = 64;  // clear of a dock on the left edge
  // A scale of zero or less counts as 1. At scale 1.5 on a monitor at 0,0 that is 1440 pixels
  // high, the result is 96,360.
  const double s = primary.scale_factor > 0 ? primary.scale_factor : 1.0;
  return {primary.position.x + static_cast<std::int32_t>(std::lround(kFromLeft * s)),
          primary.position.y + static_cast<std::int32_t>(primary.size.height / 4)};
}

bool point_on_desktop(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y) {
  for (const auto& m : monitors) {
    // 64-bit edges keep the sums from overflowing near the 32-bit limits. The right and bottom
    // edges are exclusive: a monitor at x 0 and 1920 wide accepts x from -64 to 1919.
    const std::int64_t left = m.position.x, top = m.position.y;
    if (left - 64 <= x && x < left + m.size.width && top - 64 <= y && y < top + m.size.height) return true;
  }
  return false;
}

bool saved_position_on_desktop(const WindowHost& host, std::string_view label, PhysicalPosition p) {
  auto monitors = host.monitors();
  if (monitors && point_on_desktop(*monitors, p.x, p.y)) return true;
  logging::info(kLog, "{} window: saved position {},{} is off-desktop; ignoring", label, p.x, p.y);
  return false;
}

void save_final_settings(const App& app) {
  auto state = app.state();
  // Before a state is managed there is nothing to flush.
  if (!state) return;
  if (auto r = state->settings->flush(); !r) logging::warn(kLog, "Could not save final settings: {}", r.error());
}

namespace {

// The overlay's place from the settings, kept on the desktop; without one, its
// first place: near the left edge of the primary monitor, a quarter down, where
// the tool windows, centred, leave it free.
void place_overlay(const App& app, const config::SettingsStore& settings) {
  WindowHost& host = app.host();
  if (!host.has_window("main")) return;
  // The desktop test runs only when a position was saved, so its log line always concerns a real
  // setting. With neither a usable position nor a primary monitor, the overlay stays where the
  // host put it.
  if (auto p = saved_overlay_position(settings); p && saved_position_on_desktop(host, "main", *p))
    (void)host.set_position("main", *p);
  else if (auto primary = host.primary_monitor(); primary && *primary)
    (void)host.set_position("main", first_overlay_position(**primary));
  (void)host.set_always_on_top("main", true);
  if (auto size = host.inner_size("main")) (void)host.set_size("main", *size);
}

// The dispatch thread is started in every case. When capture is switched off or refused, `running`
// stays null and the dispatcher receives that null flag.
void start_capture_and_dispatch(const App& app, const std::shared_ptr<AppState>& state,
                                std::unordered_set<std::uint32_t> dot_ids) {
  auto channel = PacketChannel::make(kCaptureChannelCapacity);
  auto& capture = app.platform().capture;
  std::shared_ptr<std::atomic<bool>> running;
  if (capture.switched_off) {
    logging::info(kLog, "Packet capture is switched off for this run");
  } else {
    (void)take_capture_refusal();  // one of an earlier start-up in this process
    // A missing probe is turned into an error, so it takes the same path as a probe that fails.
    auto probe = capture.probe ? capture.probe() : Result<void>(Err("no capture backend"));
    if (probe && capture.start) {
      running = std::make_shared<std::atomic<bool>>(false);
      // The app gets the flag before the capture starts, so it already holds it when capture
      // threads begin to use it.
      app.set_capture_running(running);
      capture.start(running, channel.sender, state->port_detector);
    } else {
      // The platform's probe says what is missing and how to allow capture, and
      // notes what is missing for the notice, so that it can say what to do.
      logging::error(kLog, "Packet capture disabled: {}", probe ? std::string("no capture backend") : probe.error());
      const auto cause = notice_cause(take_capture_refusal());
      Json payload = cause ? Json(std::string(*cause)) : Json(nullptr);
      // The delayed task holds a weak handle, so it does not keep the application alive; if the
      // app is gone after two seconds, nothing is sent. The payload is null when no cause was
      // noted.
      app.runtime().spawn_after(std::chrono::seconds(2), [weak = app.weak(), payload = std::move(payload)] {
        if (auto a = weak.lock()) a->emit_all("npcap-missing", payload);
      });
    }
  }
  // From here on only the capture threads hold senders.
  channel.sender = PacketSender{};

  CaptureDispatcher dispatcher;
  dispatcher.port_detector = state->port_detector;
  dispatcher.ping_tracker = state->ping_tracker;
  // This is the same atomic that AppState holds, so a change made there is seen by the dispatch
  // thread.
  dispatcher.capture_suspended = state->capture_suspended;
  dispatcher.windows = app.platform().game_windows;
  dispatcher.make_stream = decoding_stream_factory(state->storage, state->skill_names, state->npc_names,
                                                   std::move(dot_ids));
  dispatcher.capture_running = running;
  app.adopt_thread(start_capture_dispatch_thread(std::move(dispatcher), std::move(channel.receiver)));
}

}  // namespace

void setup_app(const App& app, const SetupOptions& options) {
  WindowHost& host = app.host();

  // Folders.
  fs::path data_dir = host.app_data_dir().value_or(fs::path("."));
  (void)create_private_dirs(data_dir);
  fs::path resource_dir = host.resource_dir().value_or(fs::path("."));
  auto candidates = options.game_data_dir ? std::vector<fs::path>{*options.game_data_dir}
                                          : game_data_candidates(resource_dir);
  std::optional<fs::path> game_data_dir = find_game_data_dir(candidates);

  // Game data and names.
  I18nLookup names;
  std::unordered_set<std::uint32_t> dot_ids;
  if (game_data_dir) {
    if (auto ids = read_dot_ids(*game_data_dir)) {
      dot_ids = std::move(*ids);
      logging::info(kLog, "Loaded {} DOT skill IDs", dot_ids.size());
    }
    std::string language;
    {
      // The language is needed before the names can be loaded. This handle lives only inside the
      // braces; the store that AppState keeps is loaded further down.
      auto first = config::SettingsStore::load(data_dir);
      language = first->get("dpsMeter.language").value_or("en");
    }
    // Fills the tables in place. The same pointers go later to the calculator, AppState and the
    // stream decoder.
    load_i18n(*names.skill_names, *names.npc_names, *game_data_dir, language);
  } else {
    // Start-up goes on without loaded names, DOT skill IDs or the abnormal catalog.
    logging::warn(kLog, "Failed to find data directory!");
  }

  auto storage = std::make_shared<DataStorage>();
  if (game_data_dir) {
    if (auto catalog = read_abnormal_catalog_file(game_data_dir->string()))
      storage->abnormals()->install_catalog(std::move(*catalog));
  }
  auto ping_tracker = std::make_shared<PingTracker>(clock_pair);
  auto port_detector = std::make_shared<CombatPortDetector>();
  auto calculator = std::make_unique<Locked<DpsCalculator>>(storage, names.skill_names, names.npc_names, ping_tracker);

  auto settings = config::SettingsStore::load(data_dir);
  if (auto window = all_targets_window_of(settings->get("dpsMeter.allTargetsWindowMs")))
    calculator->lock()->set_all_targets_window(*window);
  // An unset key compares unequal to "true", so both kinds of logging need an explicit setting.
  if (settings->get("dpsMeter.debugLoggingEnabled") == "true") logging::set_debug_file_logging(true, data_dir);
  if (settings->get("dpsMeter.saveRawPackets") == "true") logging::set_raw_packet_logging(true, data_dir);
  // Only the exact text "false" selects a manual device; an unset key leaves detection automatic.
  // A blank device name is ignored, so the detector is left as built.
  if (settings->get("dpsMeter.autoDetectDevice") == "false") {
    auto device = settings->get("dpsMeter.manualDevice");
    if (device && !trim_unicode_space(*device).empty()) port_detector->set_manual_device(device);
  }

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->game_data_dir = game_data_dir;
  state->settings = settings;
  state->skill_names = names.skill_names;
  state->npc_names = names.npc_names;
  state->storage = storage;
  state->port_detector = port_detector;
  state->ping_tracker = ping_tracker;
  state->capture_suspended = std::make_shared<std::atomic<bool>>(false);
  // The local pointer is empty after this move, so settings for the calculator have to be applied
  // above.
  state->calculator = std::move(calculator);
  state->fight_history = std::make_unique<FightHistory>(data_dir);
  clean_slice_folders(data_dir);
  state->overlay_lock = std::make_shared<OverlayLock>();
  app.manage(state);

  // Nothing else reads this key; it is set at once rather than by a thread.
  if (settings->get("dpsMeter.kwinRuleAdded") != "true") settings->set("dpsMeter.kwinRuleAdded", "true");

  // The hook is stored in an object that the application's state owns. A strong handle here could
  // close a cycle that keeps both alive.
  storage->set_reset_hook([weak = app.weak()] {
    if (auto a = weak.lock()) queue_fights_before_clear(*a);
  });

  if (auto monitor = details_monitor_of(settings->get("dpsMeter.detailsMonitor")))
    details_reopen_task(app, *monitor);

  place_overlay(app, *settings);
  // Moves the DOT skill IDs away; they must not be read after this call.
  start_capture_and_dispatch(app, state, std::move(dot_ids));

  auto bindings = hotkey_bindings_of(*settings);
  auto hotkeys_running = std::make_shared<std::atomic<bool>>(false);
  if (!hotkeys_running->exchange(true)) run_hotkey_thread(app, bindings, hotkeys_running);

  // These tasks start last, once the state is managed and capture has been set up.
  ui_tick_loop(app);
  history_maintenance_task(app);
  supporter_override_watch_task(app);
}

}  // namespace quorrix::app
