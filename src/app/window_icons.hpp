#pragma once
// The program's icon, built into the program: every window offers it to the
// desktop in each size.
#include <cstdint>
#include <span>
#include <string_view>

namespace quorrix::app {

// One size of the icon: a square PNG image with an alpha channel.
struct WindowIcon {
  std::uint32_t size = 0;
  std::string_view png;  // bytes that live in the program
};

// Smallest first; the first (16 x 16) is the default window icon.
std::span<const WindowIcon> window_icons();

}  // namespace quorrix::app
