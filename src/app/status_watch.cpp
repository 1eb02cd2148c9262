/*
 * Compares the game window's title, the capture status and the history folder's stamp with the
 * values of the previous look, and emits an event for each that differs. The status is built
 * afresh as JSON each time and compared as a whole. The old values live in the StatusWatch object,
 * so the same instance must be used for each look: a new one would only take a baseline.
 */
#include "app/status_watch.hpp"

#include "app/app_state.hpp"
#include "combat/local_player.hpp"
#include "pipeline/capture_drops.hpp"
#include "pipeline/game_window.hpp"

namespace quorrix::app {

namespace {
Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

std::optional<std::string> game_window_title(const App& app) {
  const auto& lister = app.platform().game_windows;
  // A platform without a window lister gives none, just like a game window that is not found.
  return lister ? find_game_window(*lister) : std::nullopt;
}
}  // namespace

Json capture_status_json(const AppState& state) {
  auto port = state.port_detector->locked_port();
  auto device = state.port_detector->locked_device();
  auto& storage = *state.storage;
  auto player = local_player(storage);
  auto nickname = local_nickname(storage);
  // The local player's name came from the game itself (not inferred from loot).
  bool from_game = false;
  {
    // The read guard covers just these two flags and is released before the JSON is built.
    auto d = storage.read();
    from_game = d->identity_named && !d->loot_identified;
  }
  return Json{{"characterName", optional_json(nickname)},
              {"characterNameFromGame", from_game},
              {"device", device.value_or("")},
              {"droppedPackets", capture_drops_since_mark()},
              {"ip", device.value_or("127.0.0.1")},
              {"localPlayerId", optional_json(player)},
              {"locked", port.has_value()},
              {"port", optional_json(port)}};
}

void StatusWatch::look(const App& app, const AppState& state) {
  auto title = game_window_title(app);
  auto status = capture_status_json(state);
  // The folder's stamp, as the history list reads it: also a file put there or removed by hand counts.
  auto history = state.fight_history ? history_dir_stamp(state.fight_history->folder()) : HistoryStamp{};
  const bool first = !looked_;
  looked_ = true;
  if (!first && title != title_) app.emit_all("game-window-changed", optional_json(title));
  if (!first && status != status_) app.emit_all("capture-status-changed", status);
  if (!first && history != history_) app.emit_all("fight-history-changed", nullptr);
  // Stored after the comparisons, on the first look too.
  title_ = std::move(title);
  status_ = std::move(status);
  history_ = history;
}

}  // namespace quorrix::app
