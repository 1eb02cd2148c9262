#pragma once
// What the windows would otherwise have to poll for: the game window's title,
// the capture status and whether the fight history changed. The UI loop looks
// every few seconds and tells the windows only what changed since its last look.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/ordered_json.hpp"
#include "history/fight_history.hpp"

namespace quorrix::app {

struct AppState;

// The answer of `get_capture_status`.
Json capture_status_json(const AppState& state);

class StatusWatch {
 public:
  // Looks again and sends `game-window-changed` (the title or null),
  // `capture-status-changed` (the status) and `fight-history-changed` (null)
  // for what changed. The first look only notes what it found: a window reads
  // all of it when it starts.
  void look(const App& app, const AppState& state);

 private:
  bool looked_ = false;
  std::optional<std::string> title_;
  Json status_;
  HistoryStamp history_;
};

}  // namespace quorrix::app
