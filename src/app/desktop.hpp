#pragma once
// What the application needs of the desktop beyond the window host: global
// hotkeys, the pointer, window drags, the screen's pixels, the clipboard and the
// folder picker. The desktop program implements it over X11 and GTK; the
// headless harness has a fake. Every operation may be called from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hotkeys.hpp"
#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

// The system-wide key combinations of one thread. The owner calls it from that
// thread only, but for `interrupt`.
class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // Takes the combination for `id`; an error when another program holds it.
  virtual Result<void> grab(int id, HotkeyBinding binding) = 0;
  virtual void release(int id) = 0;
  // The id of the next press waiting, without blocking; a combination held down
  // gives one press.
  virtual std::optional<int> next_press() = 0;
  // Blocks until a press may be waiting, `interrupt` is called or `most`
  // passes, so that a thread waiting for keys costs nothing between presses.
  virtual void wait(std::chrono::milliseconds most) = 0;
  // Ends the owner's wait now, or its next one; from any thread.
  virtual void interrupt() = 0;
  // The ids grabbed once whose combination is not held now (a keyboard layout
  // change moved it onto a key another program holds).
  virtual std::vector<int> refused() const { return {}; }
};

// A rectangle of the desktop in physical pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Rows top to bottom, four bytes a pixel: red, green, blue, alpha (255).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// What a desktop is known to do wrong with the clicks that pass a locked
// overlay: a code the page words in the player's language, and the log's text.
struct ClickThroughLimit {
  std::string code;
  std::string text;
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // The hotkeys of the calling thread; null when the desktop has none.
  virtual std::unique_ptr<GlobalHotkeys> open_hotkeys() = 0;
  // The pointer on the desktop, physical pixels.
  virtual Result<PhysicalPosition> cursor_position() = 0;
  // None where the lock's click-through holds, as far as is known.
  virtual std::optional<ClickThroughLimit> click_through_limit() const { return std::nullopt; }

  // The window manager's own move or resize of the window (the program's own
  // where the manager does not move that window), following the pointer from
  // where it is now until the button is released. A resize keeps at least
  // `min_size` physical pixels when given.
  virtual Result<void> begin_move_drag(std::string_view label) = 0;
  virtual Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge,
                                         std::optional<PhysicalSize> min_size) = 0;
  // Ends a resize drag that is still running (no effect otherwise).
  virtual Result<void> end_resize_drag(std::string_view label) = 0;

  // The pixels of the desktop inside `rect` (which lies on the screen).
  virtual Result<RgbaImage> capture_screen(ScreenRect rect) = 0;
  // The screen's size; what a capture may cover.
  virtual Result<PhysicalSize> screen_size() = 0;
  virtual Result<void> copy_image_to_clipboard(const RgbaImage& image) = 0;

  // The system's folder chooser over the window, starting in `current`; none
  // when the user cancels or it cannot be shown. Blocks until it closes.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view owner_label,
                                                           std::optional<std::string> current) = 0;
};

}  // namespace quorrix::app
