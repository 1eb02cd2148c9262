#pragma once
// Start-up of the application state: folders, game data, settings, the shared
// objects of the pipeline, AppState, the overlay's place, capture and the
// background tasks. Never fails: each problem is logged and the program runs
// with what it has.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/window_host.hpp"
#include "base/settings.hpp"

namespace quorrix::app {

struct SetupOptions {
  // When set, the only game data candidate (the resource-folder search is skipped).
  std::optional<std::filesystem::path> game_data_dir;
};

// The setup hook; the host runs it once on its loop's thread.
void setup_app(const App& app, const SetupOptions& options = {});

// The five places the game data folder may be, in search order.
std::vector<std::filesystem::path> game_data_candidates(const std::filesystem::path& resource_dir);
// The first candidate that exists and holds i18n/skills.
std::optional<std::filesystem::path> find_game_data_dir(const std::vector<std::filesystem::path>& candidates);

// Decimal integers with an optional sign ("+" or "-"; unsigned: "+" only) and
// nothing else; none for an overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// dpsMeter.allTargetsWindowMs: trimmed, signed, clamped to 10,000..900,000.
std::optional<std::int64_t> all_targets_window_of(const std::optional<std::string>& value);
// dpsMeter.detailsMonitor: trimmed, not "off", unsigned.
std::optional<std::uint64_t> details_monitor_of(const std::optional<std::string>& value);
// window.x and window.y of the overlay: both present, signed 32-bit, no white
// space, each at least -9999.
std::optional<PhysicalPosition> saved_overlay_position(const config::SettingsStore& settings);
// Where the overlay goes when no saved place applies: near the left edge of
// the primary monitor, a quarter of its height down.
PhysicalPosition first_overlay_position(const Monitor& primary);

// Whether (x, y) lies on some monitor grown by 64 px to the left and the top.
bool point_on_desktop(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y);
// The same test with the host's monitors, logging "{label} window: saved
// position {x},{y} is off-desktop; ignoring" when it fails (also when the
// monitors cannot be listed).
bool saved_position_on_desktop(const WindowHost& host, std::string_view label, PhysicalPosition position);

// Saves the settings store of AppState; a failure is logged.
void save_final_settings(const App& app);

}  // namespace quorrix::app
