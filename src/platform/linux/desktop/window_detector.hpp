#pragma once
// The desktop's windows through Xlib and /proc. The game runs under Wine or Proton,
// so its window is an X11 window and its process's argv[0] a Windows path.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/game_window.hpp"

namespace quorrix {

class X11Connection;

// Every look goes through one connection, kept open between looks (the status
// asks every few seconds) and opened again after the display went away.
class X11WindowLister : public WindowLister {
 public:
  // `display_name` empty: the DISPLAY of the environment.
  explicit X11WindowLister(std::string display_name = {});
  ~X11WindowLister() override;
  std::vector<WindowInfo> top_level_windows() override;
  std::optional<WindowInfo> foreground_window() override;

 private:
  template <class F> auto with_display(F&& look) -> decltype(look(nullptr));
  std::string display_name_;
  std::mutex lock_;  // the looks come from more than one thread
  std::unique_ptr<X11Connection> connection_;
};

// argv[0] of the process (from /proc/<pid>/cmdline), or its comm when that is empty.
std::optional<std::string> process_exe_path(long pid);

}  // namespace quorrix
