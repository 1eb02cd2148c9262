#pragma once
// The tool windows (live details, saved fight, battle history, settings): how
// each is built, where it lands, and the monitor list the page offers for the
// live details window. Every host step after a window's creation may fail; such
// failures are dropped and the step is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

struct AppState;

inline constexpr std::string_view kFightWindowPrefix = "details-";
inline constexpr std::string_view kDetailsViewScript = "window.__QX_VIEW__ = 'details';";
inline constexpr std::string_view kHistoryViewScript = "window.__QX_VIEW__ = 'history';";
// The settings window's own script: its view, and its close, quit and Escape
// handling caught before the page sees the input.
extern const std::string_view kSettingsWindowScript;

// The creation settings shared by every tool window, with this label, title,
// script and logical inner size (no minimum size).
WindowSpec tool_window_spec(std::string label, std::string title, std::string_view script, double width,
                            double height);
// The live details window as its builder makes it.
WindowSpec details_window_spec();

// The builders: create the window, size it once more, place it. A failure is
// the host's text of the creation.
Result<void> build_details_window(const App& app);
Result<void> build_fight_window(const App& app, const std::string& label);
Result<void> build_history_window(const App& app);
Result<void> build_settings_window(const App& app);

// "details-" + the fight id with every character but ASCII letters and digits
// made "_", cut short, + "-" + a short hash of the whole id: one window per
// fight id, and a label of bounded length.
std::string fight_window_label(std::string_view fight_id);

// Centres the window on the overlay's monitor (the whole monitor, not its work
// area; a larger window at its top-left corner); without the overlay or its
// monitor, the host centres it on its own monitor.
void centre_on_main_window_monitor(const App& app, std::string_view label);
// Applies the saved position (and, but for the settings window, the saved
// size) when it lies on the desktop; true when the position was applied.
bool restore_tool_window_position(const App& app, std::string_view label);
// window.{label}.{axis}: trimmed, signed 32-bit decimal; none otherwise.
std::optional<std::int32_t> read_window_axis_setting(const AppState& state, std::string_view label,
                                                     std::string_view axis);

// The primary monitor as the descriptors compare against it.
struct PrimaryMonitor {
  std::string name;  // empty: it has none
  PhysicalPosition position;
  PhysicalSize size;
};
// One monitor descriptor (members in byte order of their names).
Json describe_monitor(const Monitor& monitor, std::size_t index, const std::optional<PrimaryMonitor>& primary);
// The descriptors of these monitors, the primary first, the rest in list order.
Json monitor_descriptors(const std::vector<Monitor>& monitors, const std::optional<PrimaryMonitor>& primary);
// The host's monitors so described; an empty array when it cannot list them.
Json list_monitor_descriptors(const WindowHost& host);

}  // namespace quorrix::app
