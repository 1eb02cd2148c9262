#pragma once
// Screenshots of a part of a window: the page's rectangle in screen pixels,
// the file's name and folder, the PNG bytes and their safe write.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

class App;

// The page's rectangle: CSS pixels from the calling window's client area.
struct PageRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The screen pixels of `rect` in a client area at `origin`, each edge snapped
// to the nearest pixel (halves away from zero), at least one pixel each way,
// united with `meter` when given, then cut to the screen. All in 64 bits; none
// for a value that is not finite or a rectangle off the screen.
std::optional<ScreenRect> screenshot_region(PhysicalPosition origin, PageRect rect, double scale,
                                            std::optional<ScreenRect> meter, PhysicalSize screen);

// "AION2_DPS_%Y%m%d_%H%M%S.png" in local time.
std::string default_screenshot_name(std::time_t now);

// The path a screenshot is saved to: `folder` unless it is blank (then the
// Pictures folder of the product, else "."), and `filename` unless it is blank,
// holds a slash, a backslash or NUL, or starts with "." (then the default name).
std::filesystem::path screenshot_path(const std::optional<std::string>& folder, const std::optional<std::string>& filename,
                                      std::time_t now);

// The user's Pictures folder joined with the product's folder "Velmor"; none
// without a home.
std::optional<std::filesystem::path> pictures_product_folder();

// A PNG of the image: 8-bit RGBA, no filter, one zlib stream at level 6.
std::vector<std::uint8_t> encode_png_rgba(const RgbaImage& image);

// Writes the PNG through atomic_write, creating missing folders. A file that is
// there already is replaced only when it is a regular PNG file (no link).
Result<void> write_screenshot_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& png);

struct ScreenshotJob {
  std::string window;
  PageRect rect;
  double scale = 1.0;
  bool include_meter = false;
  std::optional<std::filesystem::path> target;
};

struct ScreenshotOutcome {
  bool clipboard = false;
  bool file = false;
};

// How long a grab waits for the screen to be drawn without the overlay, and
// how often it looks.
struct RedrawWait {
  std::chrono::milliseconds most{1500};
  std::chrono::milliseconds every{50};
};

// The screen's pixels in `region` without the overlay (the window "main"), when
// it is shown over a part of it: hidden through the host, the covered pixels
// read until the screen was drawn without it (at most `wait.most`), the region
// grabbed, and the overlay shown again where it was, kept above, without the
// keyboard. An error when it cannot be kept out or the screen not read.
Result<RgbaImage> capture_without_overlay(WindowHost& host, DesktopServices& desktop, ScreenRect region,
                                          RedrawWait wait);

// Copies the region from the screen (without the overlay for a tool window's
// shot that does not ask for the meter) to the clipboard and, when a target is
// given, to the file; logs "Screenshot not saved to {}" when a file was asked
// for and not written.
ScreenshotOutcome capture_window_region(const App& app, const ScreenshotJob& job);

}  // namespace quorrix::app
