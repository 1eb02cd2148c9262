/*
 * Tells the game's window by its title or its executable's name. The pick functions work on a
 * plain list, and the functions taking a lister fetch a fresh list or the foreground window and
 * apply the same tests, so nothing is remembered between calls.
 */
#include "pipeline/game_window.hpp"

#include <fmt/format.h>

#include "base/log_text.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace {

constexpr std::size_t kMaxLookAlikes = 8;

}  // namespace

std::string exe_name(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_game_exe(const std::string& path) { return ascii_lower(exe_name(path)) == "aion2.exe"; }

bool is_game_title(const std::string& title) { return title.rfind("AION2", 0) == 0; }

std::optional<std::string> pick_game_window(const std::vector<WindowInfo>& windows) {
  // The whole list is tried by title first, so a later window with the right title beats an
  // earlier one known by its executable. A title match may be invisible; the second pass asks for
  // visibility and a non-empty title.
  for (const auto& w : windows)
    if (is_game_title(w.title)) return w.title;
  for (const auto& w : windows)
    if (w.visible && !w.title.empty() && w.exe_path && is_game_exe(*w.exe_path)) return w.title;
  return std::nullopt;
}

std::vector<std::string> pick_look_alikes(const std::vector<WindowInfo>& windows) {
  std::vector<std::string> lines;
  for (const auto& w : windows) {
    if (lines.size() >= kMaxLookAlikes) break;
    // An unknown path gives an empty name, so such a window can still match by title.
    const std::string exe = exe_name(w.exe_path.value_or(""));
    if (ascii_lower(w.title).find("aion") == std::string::npos &&
        ascii_lower(exe).find("aion") == std::string::npos) {
      continue;
    }
    lines.push_back(fmt::format("title={} exe={} visible={}", log_quoted(w.title), log_quoted(exe), w.visible));
  }
  return lines;
}

std::optional<std::string> find_game_window(WindowLister& lister) { return pick_game_window(lister.top_level_windows()); }

bool is_game_foreground(WindowLister& lister) {
  auto w = lister.foreground_window();
  if (!w) return false;
  if (is_game_title(w->title)) return true;
  return w->exe_path && is_game_exe(*w->exe_path);
}

std::vector<std::string> look_alike_windows(WindowLister& lister) { return pick_look_alikes(lister.top_level_windows()); }

}  // namespace quorrix
