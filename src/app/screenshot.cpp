#include "app/screenshot.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "base/atomic_file.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/text.hpp"

namespace quorrix::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "quorrix::app::screenshot";
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Far beyond any screen, small enough that sums of a few stay exact in 64 bits.
constexpr double kCoordinateLimit = 1e12;

std::int64_t nearest(double v) { return static_cast<std::int64_t>(std::round(std::clamp(v, -kCoordinateLimit, kCoordinateLimit))); }

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

bool plain_file_name(const std::string& name) {
  return !blank(name) && name.front() != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// XDG_PICTURES_DIR of user-dirs.dirs: "$HOME/..." or an absolute path.
std::optional<fs::path> pictures_from_user_dirs(const fs::path& home) {
  fs::path config = env("XDG_CONFIG_HOME").value_or((home / ".config").string());
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    auto value = line.substr(start + kKey.size());
    auto end = value.rfind('"');
    if (end == std::string::npos) return std::nullopt;
    value.resize(end);
    if (value.rfind("$HOME", 0) == 0) return home / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

struct PngSink {
  std::vector<std::uint8_t>* out;
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

// Kept free of objects with destructors: libpng reports errors by longjmp.
bool encode_png_into(const RgbaImage& image, std::vector<png_bytep>& rows, PngSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, png_append, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 6);
  // One IDAT chunk: the whole zlib stream fits the compression buffer.
  const uLong filtered = static_cast<uLong>(image.height) * (static_cast<uLong>(image.width) * 4 + 1);
  png_set_compression_buffer_size(png, std::min<std::size_t>(compressBound(filtered) + 64, PNG_UINT_31_MAX));
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A file at `path` that may be replaced: none there, or a regular PNG file.
Result<void> replaceable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err(std::string(std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return Err(std::string("not a regular file"));
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err(std::string(std::strerror(errno)));
  std::array<std::uint8_t, 8> head{};
  ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(head.size()) || head != kPngSignature) return Err(std::string("not a PNG file"));
  return {};
}

std::optional<ScreenRect> overlap(ScreenRect a, ScreenRect b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x), top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right = std::min(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::min(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

bool same_pixels(const RgbaImage& a, const RgbaImage& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The screen is one: a grab that takes the overlay away waits for another to
// have put it back, or one would bring it back under the other's grab.
std::mutex overlay_away;

// Brings the overlay back as the show/hide hotkey does: where it was, kept
// above, the keyboard left with the window that has it.
struct OverlayBack {
  WindowHost& host;
  ~OverlayBack() {
    (void)host.show_inactive("main");
    (void)host.set_always_on_top("main", true);
  }
};

}  // namespace

Result<RgbaImage> capture_without_overlay(WindowHost& host, DesktopServices& desktop, ScreenRect region,
                                          RedrawWait wait) {
  std::lock_guard lock(overlay_away);
  const bool shown = host.has_window("main") && host.is_visible("main").value_or(false) &&
                     !host.is_minimized("main").value_or(false);
  if (!shown) return desktop.capture_screen(region);
  // Where the overlay's place is not known, all of the region may be under it.
  std::optional<ScreenRect> covered = region;
  auto at = host.inner_position("main");
  auto size = host.inner_size("main");
  if (at && size) covered = overlap(region, {at->x, at->y, size->width, size->height});
  if (!covered) return desktop.capture_screen(region);

  auto with_it = desktop.capture_screen(*covered);
  if (!with_it) return Err(with_it.error());
  if (auto hidden = host.hide("main"); !hidden) return Err("the overlay did not leave the screen: " + hidden.error());
  OverlayBack back{host};
  // The manager draws the screen without the overlay a frame or more later (and
  // without a compositor the window below repaints what it uncovers): the covered
  // pixels are read until they changed and then held still for one more look.
  // Pixels that never change were already what lies below (a see-through part).
  const auto until = std::chrono::steady_clock::now() + wait.most;
  std::optional<RgbaImage> seen;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(wait.every);
    auto now = desktop.capture_screen(*covered);
    if (!now) return Err(now.error());
    if (seen && same_pixels(*now, *seen)) break;
    if (!same_pixels(*now, *with_it)) seen = std::move(*now);
  }
  return desktop.capture_screen(region);
}

std::optional<ScreenRect> screenshot_region(PhysicalPosition origin, PageRect rect, double scale,
                                            std::optional<ScreenRect> meter, PhysicalSize screen) {
  for (double v : {rect.x, rect.y, rect.width, rect.height})
    if (!std::isfinite(v)) return std::nullopt;
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  const std::int64_t l = nearest(rect.x * s), t = nearest(rect.y * s);
  const std::int64_t r = nearest((rect.width + rect.x) * s), b = nearest((rect.height + rect.y) * s);
  std::int64_t left = origin.x + l, top = origin.y + t;
  std::int64_t right = left + std::max<std::int64_t>(r - l, 1);
  std::int64_t bottom = top + std::max<std::int64_t>(b - t, 1);
  if (meter) {
    left = std::min<std::int64_t>(left, meter->x);
    top = std::min<std::int64_t>(top, meter->y);
    right = std::max<std::int64_t>(right, std::int64_t{meter->x} + meter->width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{meter->y} + meter->height);
  }
  left = std::max<std::int64_t>(left, 0);
  top = std::max<std::int64_t>(top, 0);
  right = std::min<std::int64_t>(right, screen.width);
  bottom = std::min<std::int64_t>(bottom, screen.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::string default_screenshot_name(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return std::string("AION2_DPS_") + stamp + ".png";
}

std::optional<fs::path> pictures_product_folder() {
  auto home = env("HOME");
  if (!home) return std::nullopt;
  return pictures_from_user_dirs(*home).value_or(fs::path(*home) / "Pictures") / "Velmor";
}

fs::path screenshot_path(const std::optional<std::string>& folder, const std::optional<std::string>& filename,
                         std::time_t now) {
  fs::path dir = folder && !blank(*folder) ? fs::path(*folder) : pictures_product_folder().value_or(fs::path("."));
  return dir / (filename && plain_file_name(*filename) ? *filename : default_screenshot_name(now));
}

std::vector<std::uint8_t> encode_png_rgba(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() < row_bytes * image.height) return out;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + row_bytes * y);
  PngSink sink{&out};
  if (!encode_png_into(image, rows, sink)) out.clear();
  return out;
}

Result<void> write_screenshot_file(const fs::path& path, const std::vector<std::uint8_t>& png) {
  if (png.empty()) return Err(std::string("no image"));
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (auto ok = replaceable(path); !ok) return Err("Could not replace " + path.string() + ": " + ok.error());
  return atomic_write(path, std::span<const std::uint8_t>(png));
}

ScreenshotOutcome capture_window_region(const App& app, const ScreenshotJob& job) {
  ScreenshotOutcome outcome;
  auto done = [&] {
    if (job.target && !outcome.file) logging::warn(kLog, "Screenshot not saved to {}", log_quoted(job.target->string()));
    return outcome;
  };
  auto& desktop = app.platform().desktop;
  if (!desktop) return done();
  auto origin = app.host().inner_position(job.window);
  auto screen = desktop->screen_size();
  if (!origin || !screen) return done();
  std::optional<ScreenRect> meter;
  if (job.include_meter) {
    auto at = app.host().inner_position("main");
    auto size = app.host().inner_size("main");
    if (at && size) meter = ScreenRect{at->x, at->y, size->width, size->height};
  }
  auto region = screenshot_region(*origin, job.rect, job.scale, meter, *screen);
  if (!region) return done();
  // A tool window's shot without the meter: the overlay, kept above every
  // window, is not to be in it where it lies over the window.
  auto image = !job.include_meter && job.window != "main"
                   ? capture_without_overlay(app.host(), *desktop, *region, RedrawWait{})
                   : desktop->capture_screen(*region);
  if (!image) return done();
  if (job.target) outcome.file = write_screenshot_file(*job.target, encode_png_rgba(*image)).has_value();
  outcome.clipboard = desktop->copy_image_to_clipboard(*image).has_value();
  return done();
}

}  // namespace quorrix::app
