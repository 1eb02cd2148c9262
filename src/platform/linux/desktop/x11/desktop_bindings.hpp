#pragma once
// The key combinations a desktop keeps for itself although an X11 grab of them
// succeeds: GNOME Shell on Wayland takes its bindings before XWayland sees the
// key, so such a grab never fires. Its settings say which combinations they are.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrix::platform {

// A key (its keysym, letters in lower case) with X modifier bits (Shift,
// Control, Mod1 for Alt, Mod4 for Super).
struct KeyCombination {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;
  bool operator==(const KeyCombination&) const = default;
};

// A binding as GNOME's settings store it ("<Control><Alt>Up", "<Super>h");
// none for a text that names no key or a modifier without an X bit here.
std::optional<KeyCombination> parse_accelerator(std::string_view text);

// The name the window manager gives itself (its check window's _NET_WM_NAME);
// empty without one.
std::string window_manager_name(xcb_connection_t* c, xcb_window_t root);

// Under GNOME Shell: every combination of its window manager, shell and media
// key settings; elsewhere none.
std::vector<KeyCombination> desktop_kept_keys(std::string_view window_manager);

}  // namespace quorrix::platform
