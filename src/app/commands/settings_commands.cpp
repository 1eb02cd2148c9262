// Commands of settings and diagnostics.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/commands/handlers.hpp"
#include "app/hotkey_registration.hpp"
#include "app/hotkeys.hpp"
#include "app/setup.hpp"
#include "pipeline/game_window.hpp"
#include "base/clock.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/ordered_json.hpp"
#include "base/packet_log.hpp"
#include "base/text.hpp"

namespace quorrix::app::commands {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::commands::settings";
constexpr std::size_t kUiLineChars = 300;

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// The first `limit` code points of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on a
    // lead byte. With a limit of 2, "aéb" (61 C3 A9 62) reaches the limit at index 3 and gives the
    // three bytes of "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) return text.substr(0, i);
  }
  return text;
}

// The page's text goes into the log as one line: C0 and C1 controls and DEL are
// written as escapes, so a line feed cannot start a forged line.
std::string escape_log_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    else out += static_cast<char>(c);
  }
  return out;
}
}  // namespace

Answer get_settings(Call& call) {
  auto state = QX_TRY(call.state());
  auto values = state->settings->snapshot();
  // The snapshot is copied into a vector and sorted by key, so the page gets the members in the
  // same order whatever order the store keeps them in.
  std::vector<std::pair<std::string, std::string>> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  Json out = Json::object();
  for (auto& [key, value] : sorted) append_new_member(out, std::move(key), std::move(value));
  return out;
}

Answer update_settings(Call& call) {
  auto state = QX_TRY(call.state());
  auto key = QX_TRY(call.args().string("key"));
  auto value = QX_TRY(call.args().string("value"));
  // A false result ends the call quietly, with no event, no change to the calculator and no hotkey
  // rebind. A store error goes back to the caller instead.
  if (!QX_TRY(state->settings->try_set(key, value))) return nullptr;
  // This setting must also reach the running calculator. A text that does not parse as a window
  // stays stored but leaves the calculator's present window in force.
  if (key == "dpsMeter.allTargetsWindowMs") {
    if (auto window = all_targets_window_of(value)) state->calculator->lock()->set_all_targets_window(*window);
  }
  call.app().emit_all("setting-changed", Json{{"key", key}, {"value", value}});
  // The rebind is asked for only after the new value is stored, and only for hotkey keys, so other
  // settings do not disturb the registered combinations.
  if (is_hotkey_setting(key)) call.app().shared<HotkeyRegistration>()->ask_rebind();
  return nullptr;
}

Answer clear_settings(Call& call) {
  auto state = QX_TRY(call.state());
  state->settings->clear();
  return nullptr;
}

Answer set_language(Call& call) {
  auto state = QX_TRY(call.state());
  auto language = QX_TRY(call.args().string("language"));
  logging::info(kLog, "Language change requested: {}", log_quoted(language));
  // Stored first: a language the settings file cannot hold is refused whole.
  QX_TRY(state->settings->try_set("dpsMeter.language", language));
  // The names are loaded into the tables the state already holds, which the decoders also look up.
  // Without a data folder the choice is still stored and only the reload is skipped.
  if (state->game_data_dir) load_i18n(*state->skill_names, *state->npc_names, *state->game_data_dir, language);
  else logging::warn(kLog, "No i18n data dir available for language reload");
  return nullptr;
}

Answer set_debug_logging(Call& call) {
  auto state = QX_TRY(call.state());
  auto enabled = QX_TRY(call.args().boolean("enabled"));
  logging::set_debug_file_logging(enabled, state->data_dir);
  // Settings hold text, so the switch is stored as the word true or false. The logger has already
  // been switched by then, so the change does not wait for a restart.
  state->settings->set("dpsMeter.debugLoggingEnabled", enabled ? "true" : "false");
  return nullptr;
}

Answer set_packet_logging(Call& call) {
  auto state = QX_TRY(call.state());
  auto enabled = QX_TRY(call.args().boolean("enabled"));
  logging::set_raw_packet_logging(enabled, state->data_dir);
  state->settings->set("dpsMeter.saveRawPackets", enabled ? "true" : "false");
  return nullptr;
}

Answer is_admin(Call&) { return is_process_elevated(); }

// Members in byte order of their names.
Answer debug_status(Call& call) {
  // Port, device, ping and game window are optional: each one not known at the moment appears as
  // null, so the page finds the same members every time.
  auto state = QX_TRY(call.state());
  auto port = state->port_detector->locked_port();
  auto device = state->port_detector->locked_device();
  auto ping = state->ping_tracker->latest_ping();
  // Relaxed order is enough, because the counter is only shown and no other data is read on the
  // strength of it.
  auto generation = state->storage->damage_generation.load(std::memory_order_relaxed);
  auto& lister = call.app().platform().game_windows;
  auto window = lister ? find_game_window(*lister) : std::nullopt;
  return Json{{"aion2Window", optional_json(window)},
              {"damageGeneration", generation},
              {"device", optional_json(device)},
              {"isAdmin", is_process_elevated()},
              {"ping", optional_json(ping)},
              {"port", optional_json(port)},
              {"unavailableHotkeys", call.app().shared<HotkeyRegistration>()->unavailable_json()}};
}

Answer log_from_ui(Call& call) {
  auto message = QX_TRY(call.args().string("message"));
  // The text is cut before it is escaped, so an escape is never split. The limit thus counts the
  // page's characters, not the logged ones: 300 line feeds are logged as 600 characters.
  logging::warn(kLog, "UI: {}", escape_log_controls(first_chars(message, kUiLineChars)));
  return nullptr;
}

Answer get_app_version(Call&) { return kAppVersion; }
Answer build_features(Call&) { return Json{{"online", false}}; }

Answer get_ping(Call& call) {
  auto state = QX_TRY(call.state());
  // Null while the tracker has no ping to give.
  return optional_json(state->ping_tracker->latest_ping());
}

}  // namespace quorrix::app::commands
