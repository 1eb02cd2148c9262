#pragma once
// Is there a game window, and is the game in front? The desktop layer lists the
// top-level windows; the choice among them is made here, so it is the same for the
// X11 lister and for the fake of the tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace quorrix {

struct WindowInfo {
  std::string title;                    // empty when the window has none
  std::optional<std::string> exe_path;  // the owning process's executable, when known
  bool visible = false;
};

// The desktop's windows. Implementations never fail: no desktop means no windows.
class WindowLister {
 public:
  virtual ~WindowLister() = default;
  // Top-level windows in the desktop's order.
  virtual std::vector<WindowInfo> top_level_windows() = 0;
  // The window in front, if any.
  virtual std::optional<WindowInfo> foreground_window() = 0;
};

// The last component of `path`, split at both "\" and "/".
std::string exe_name(const std::string& path);
bool is_game_exe(const std::string& path);
// Title begins with the bytes "AION2" (case-sensitive).
bool is_game_title(const std::string& title);

std::optional<std::string> pick_game_window(const std::vector<WindowInfo>& windows);
std::vector<std::string> pick_look_alikes(const std::vector<WindowInfo>& windows);

std::optional<std::string> find_game_window(WindowLister& lister);
bool is_game_foreground(WindowLister& lister);
std::vector<std::string> look_alike_windows(WindowLister& lister);

// A fixed set of windows, for tests and for replaying packet files.
class FakeWindowLister : public WindowLister {
 public:
  FakeWindowLister() = default;
  explicit FakeWindowLister(std::vector<WindowInfo> windows, std::optional<std::size_t> foreground = std::nullopt)
      : windows(std::move(windows)), foreground(foreground) {}
  std::vector<WindowInfo> top_level_windows() override {
    ++calls;
    return windows;
  }
  std::optional<WindowInfo> foreground_window() override {
    if (!foreground || *foreground >= windows.size()) return std::nullopt;
    return windows[*foreground];
  }
  std::vector<WindowInfo> windows;
  std::optional<std::size_t> foreground;
  int calls = 0;
};

}  // namespace quorrix
