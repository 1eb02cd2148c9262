// Screenshots: the page's rectangle on the screen, the file's name and folder,
// the PNG and its safe write, and the commands over the fake desktop.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "app/screenshot.hpp"
#include "support/desktop_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorrix::app;
using qxtest::DesktopApp;

// Checks a screenshot from the page's rectangle to the PNG on disk, first in pieces and then as
// one command. The plain tests call the region arithmetic, the path choice, the encoder and the
// file writer directly; the fixture's tests send commands through DesktopApp and compare the
// answer, the clipboard, the saved file and the desktop's last capture. Saved images are read back
// with libpng, and single pixels are held against what HeadlessDesktop gives for that screen
// position. HOME belongs to the whole process, so the path test and the fixture point it at a
// temporary folder before a folder is looked up.
constexpr PhysicalSize kScreen{1920, 1080};

// The sizes are filled in only after libpng has read the whole image, so a width of 0 means the
// bytes were no readable PNG.
struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  int idat_chunks = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// libpng's own reading, and a count of the file's image-data chunks.
DecodedPng decode_png(const std::string& bytes) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer from it: four bytes
  // a pixel here, whatever the file itself stores.
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  // Walks the chunks behind the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type,
  // the data and a 4-byte checksum, so the next one starts 12 + length bytes on.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    // The length is big-endian. Each char goes through uint8_t first, because a signed char of
    // 0x80 or more would otherwise spread its sign over the higher bytes.
    auto length = (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
                  (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
    if (bytes.compare(at + 4, 4, "IDAT") == 0) ++out.idat_chunks;
    at += 12 + length;
  }
  return out;
}

// Edges are rounded, not sizes: in the first case the right edge is (10 + 200.4) * 1.5 = 315.6, so
// 316, plus the origin's 100 makes 416, and 416 - 115 gives the width 301. The meter case is the
// box around both rectangles: from 115 to 1000 + 400 = 1400 across, so 1285 wide, and from 0 to
// 300 down.
TEST(ScreenshotRegion, EdgesSnapApartAndTheMeterJoinsTheRegion) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    PhysicalPosition origin;
    PageRect rect;
    double scale;
    std::optional<ScreenRect> meter;
    std::optional<ScreenRect> region;
  } cases[] = {
      {"snapped edges", {100, 50}, {10, 20, 200.4, 100}, 1.5, {}, ScreenRect{115, 80, 301, 150}},
      {"with the meter", {100, 50}, {10, 20, 200.4, 100}, 1.5, ScreenRect{1000, 0, 400, 300}, ScreenRect{115, 0, 1285, 300}},
      {"half away from zero", {0, 0}, {1.25, 0, 10, 10}, 2, {}, ScreenRect{3, 0, 20, 20}},
      {"empty is one pixel", {5, 5}, {0, 0, 0, -3}, 1, {}, ScreenRect{5, 5, 1, 1}},
      {"scale 0 counts as 1", {0, 0}, {1, 2, 3, 4}, 0, {}, ScreenRect{1, 2, 3, 4}},
      {"negative scale too", {0, 0}, {1, 2, 3, 4}, -2, {}, ScreenRect{1, 2, 3, 4}},
      {"cut to the screen", {1800, 1000}, {0, 0, 500, 500}, 1, {}, ScreenRect{1800, 1000, 120, 80}},
      {"huge numbers", {0, 0}, {-1e300, -1e300, 1e308, 1e308}, 1e10, {}, ScreenRect{0, 0, 1920, 1080}},
      {"32-bit sums", {2147483000, 0}, {2147483647, 0, 2147483647, 10}, 1, {}, std::nullopt},
      {"off the screen", {-500, 0}, {0, 0, 100, 100}, 1, {}, std::nullopt},
      {"ends at the left edge", {-100, 0}, {0, 0, 100, 100}, 1, {}, std::nullopt},
      {"starts at the right edge", {1920, 0}, {0, 0, 100, 100}, 1, {}, std::nullopt},
      {"ends at the top edge", {0, -50}, {0, 0, 100, 50}, 1, {}, std::nullopt},
      {"starts at the bottom edge", {0, 1080}, {0, 0, 100, 100}, 1, {}, std::nullopt},
      {"NaN", {0, 0}, {nan, 0, 10, 10}, 1, {}, std::nullopt},
      {"infinite", {0, 0}, {0, 0, inf, 10}, 1, {}, std::nullopt},
  };
  // Two rows guard the number range. In "huge numbers" the inputs are finite but -1e300 * 1e10
  // overflows a double, and the result must still be the whole screen, while an infinite input
  // gives none. In "32-bit sums" the left edge is 4294966647, which would wrap to -649 in 32 bits
  // and wrongly reach the screen.
  for (const auto& c : cases)
    EXPECT_EQ(screenshot_region(c.origin, c.rect, c.scale, c.meter, kScreen), c.region) << c.what;
}

TEST(ScreenshotPath, BlankFoldersAndNamesThatCouldLeaveTheFolderFallBack) {
  qxtest::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // This time is 14 November 2023, 22:13 UTC, already the 15th in zones further east. The prefix
  // checked below therefore stops after the first digit of the day.
  const std::time_t now = 1700000000;
  const fs::path pictures = home.path() / "Pictures" / "Velmor";
  const std::string fallback = default_screenshot_name(now);
  EXPECT_TRUE(fallback.starts_with("AION2_DPS_2023111")) << fallback;
  EXPECT_TRUE(fallback.ends_with(".png"));
  struct Case {
    std::optional<std::string> folder, name;
    fs::path path;
  } cases[] = {
      {"/shots", "a.png", "/shots/a.png"},
      {"/shots", "notes.txt", "/shots/notes.txt"},
      {" /sp ", " b.png", " /sp / b.png"},
      {"  ", "a.png", pictures / "a.png"},
      {std::nullopt, std::nullopt, pictures / fallback},
      {"/shots", "../x", fs::path("/shots") / fallback},
      {"/shots", ".bashrc", fs::path("/shots") / fallback},
      {"/shots", "a\\b.png", fs::path("/shots") / fallback},
      {"/shots", std::string("a\0b", 3), fs::path("/shots") / fallback},
      {"/shots", " \t", fs::path("/shots") / fallback},
  };
  // A blank folder counts as none given, but a folder or name with other text keeps its spaces. A
  // name falls back when it is blank, starts with a dot, or holds a separator, a backslash or a
  // NUL; the folder asked for is kept even then. The extension is not looked at here: notes.txt
  // passes, and it is the file writer that turns it down.
  for (const auto& c : cases)
    EXPECT_EQ(screenshot_path(c.folder, c.name, now), c.path) << c.folder.value_or("-") << " " << c.name.value_or("-");

  // Comes after the table, whose expected paths rely on the plain Pictures folder. With
  // XDG_CONFIG_HOME unset the file is looked for under HOME/.config, and the unnamed stream closes
  // at the end of its statement, so the text is on disk before the next call reads it.
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                              << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(pictures_product_folder(), home.path() / "Bilder" / "Velmor");
}

TEST(ScreenshotPng, HoldsTheImageRowsInOneImageDataChunk) {
  RgbaImage image{3, 2, {}};
  // Red is the pixel's index and green ten times that, so the six pixels all differ and a swapped
  // row, column or channel would show in the comparison.
  for (std::uint8_t i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {i, std::uint8_t(10 * i), 200, 255});
  auto png = encode_png_rgba(image);
  auto decoded = decode_png(std::string(png.begin(), png.end()));
  EXPECT_EQ(decoded.width, 3u);
  EXPECT_EQ(decoded.height, 2u);
  EXPECT_EQ(decoded.rgba, image.pixels);
  EXPECT_EQ(decoded.idat_chunks, 1);
  // A 4 x 4 image needs 64 bytes and gets 10. The encoder must answer with an empty result instead
  // of reading past the buffer.
  EXPECT_TRUE(encode_png_rgba(RgbaImage{4, 4, std::vector<std::uint8_t>(10)}).empty()) << "short pixel data";
}

TEST(ScreenshotFile, ReplacesOnlyARegularPngAndFollowsNoLink) {
  qxtest::TempDir dir;
  RgbaImage image{1, 1, {1, 2, 3, 255}};
  auto png = encode_png_rgba(image);
  // The old picture is 2 pixels wide and the new one 1, so the width read back tells which of the
  // two a file holds.
  const auto old_png = encode_png_rgba(RgbaImage{2, 1, {9, 9, 9, 255, 9, 9, 9, 255}});
  std::ofstream(dir.path() / "notes.txt") << "keep me";
  std::ofstream(dir.path() / "old.png", std::ios::binary).write(reinterpret_cast<const char*>(old_png.data()), old_png.size());
  std::ofstream(dir.path() / "elsewhere.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(old_png.data()), old_png.size());
  // The link's name ends in .png and its target is a regular PNG, so only the link itself can be
  // the reason for a refusal.
  fs::create_symlink(dir.path() / "elsewhere.png", dir.path() / "link.png");
  fs::create_directory(dir.path() / "folder.png");

  // Neither new nor deeper exists yet: the writer has to make the missing folders itself.
  EXPECT_TRUE(write_screenshot_file(dir.path() / "new" / "deeper" / "a.png", png));
  EXPECT_EQ(decode_png(read_file(dir.path() / "new" / "deeper" / "a.png")).rgba, image.pixels);
  EXPECT_TRUE(write_screenshot_file(dir.path() / "old.png", png));
  EXPECT_EQ(decode_png(read_file(dir.path() / "old.png")).width, 1u);

  EXPECT_FALSE(write_screenshot_file(dir.path() / "notes.txt", png));
  EXPECT_EQ(read_file(dir.path() / "notes.txt"), "keep me");
  EXPECT_FALSE(write_screenshot_file(dir.path() / "link.png", png));
  // Both ends are checked: a writer that renames over the path would replace the link, and one
  // that opens the path would change the file behind it.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
  EXPECT_EQ(decode_png(read_file(dir.path() / "elsewhere.png")).width, 2u);
  EXPECT_FALSE(write_screenshot_file(dir.path() / "folder.png", png));
}

// Sets HOME in the constructor, before the test's body builds its DesktopApp, so the default
// folder resolves inside the temporary one. home outlives the objects of the body, as the fixture
// is destroyed after the body has ended.
struct ScreenshotCommand : ::testing::Test {
  ScreenshotCommand() {
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  fs::path pictures() const { return home.path() / "Pictures" / "Velmor"; }
  qxtest::TempDir home;
};

TEST_F(ScreenshotCommand, CopiesTheRectangleToTheClipboardAndSavesItUnderTheDefaultName) {
  DesktopApp t;
  EXPECT_EQ(*t.call("default_screenshot_folder"), pictures().string());
  WindowSpec details;
  details.label = "details";
  ASSERT_TRUE(t.app.host().create_window(details));
  ASSERT_TRUE(t.app.host().set_position("details", {300, 200}));

  // Both names fall back to the default one without failing the command. The scale multiplies the
  // rectangle but not the window's position: the left edge is 300 + 10 * 2 = 320, the top 200 + 20
  // * 2 = 240, and the size 80 x 60.
  for (const char* name : {"../x", ".bashrc"}) {
    auto answer = t.call("capture_screenshot",
                         {{"x", 10}, {"y", 20}, {"width", 40}, {"height", 30}, {"scale", 2}, {"saveFile", true},
                          {"filename", name}},
                         "details");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["clipboard"], true);
    ASSERT_TRUE((*answer)["file"].is_string()) << answer->dump();
    fs::path file = (*answer)["file"].get<std::string>();
    EXPECT_EQ(file.parent_path(), pictures());
    EXPECT_TRUE(file.filename().string().starts_with("AION2_DPS_")) << file;
    auto png = decode_png(read_file(file));
    ASSERT_EQ(png.width, 80u);
    ASSERT_EQ(png.height, 60u);
    // The centre pixel is the screen's at (320 + 40, 240 + 30).
    auto centre = HeadlessDesktop::pixel_at(360, 270);
    // Row 30, column 40 of an image 80 pixels wide, four bytes a pixel: (2400 + 40) * 4 = 9760.
    const std::size_t at = (30 * 80 + 40) * 4;
    EXPECT_EQ(png.rgba[at], centre[0]);
    EXPECT_EQ(png.rgba[at + 1], centre[1]);
    EXPECT_EQ(png.rgba[at + 2], centre[2]);
  }
  // This is where "../x" would have ended up, had it been joined to the pictures folder as given.
  EXPECT_FALSE(fs::exists(pictures().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(pictures() / ".bashrc"));
  ASSERT_TRUE(t.desktop->clipboard());
  EXPECT_EQ(t.desktop->clipboard()->width, 80u);
}

TEST_F(ScreenshotCommand, TheMeterJoinsOnlyACaptureFromAnotherWindowAndNoFileIsAskedForUnlessSaved) {
  DesktopApp t;
  WindowSpec details;
  details.label = "details";
  ASSERT_TRUE(t.app.host().create_window(details));
  ASSERT_TRUE(t.app.host().set_position("details", {500, 0}));
  ASSERT_TRUE(t.app.host().set_position("main", {0, 0}));
  ASSERT_TRUE(t.app.host().set_size("main", {400, 300}));
  // Folder and filename are given but saveFile is left out, so the answer's file must be null and
  // nothing may be written. The scale is left out as well and counts as 1.
  const Json rect = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"includeMeter", true},
                     {"folder", home.path().string()}, {"filename", "a.png"}};
  auto answer = t.call("capture_screenshot", rect, "details");
  EXPECT_EQ(*answer, (Json{{"clipboard", true}, {"file", nullptr}}));
  // The page's part is 10 x 10 at (500, 0) and the meter covers 400 x 300 from (0, 0); the box
  // around both ends at 510 and 300.
  EXPECT_EQ(t.desktop->last_capture(), (ScreenRect{0, 0, 510, 300}));
  EXPECT_FALSE(fs::exists(home.path() / "a.png"));

  // The same arguments sent from the overlay itself: includeMeter must not widen the shot to the
  // whole 400 x 300 window.
  ASSERT_TRUE(t.call("capture_screenshot", rect, "main"));
  EXPECT_EQ(t.desktop->last_capture(), (ScreenRect{0, 0, 10, 10}));
}

// The overlay stays above every window, so on the screen it covers a part of a tool
// window it lies over. A tool window's shot without the meter holds none of it, and the
// overlay comes back as it was; with the meter, or the overlay's own shot, it is in.
TEST_F(ScreenshotCommand, AToolWindowsShotWithoutTheMeterHoldsNoPartOfTheOverlayWhichComesBackAsItWas) {
  // overlay_in_shot and taken_away are separate because a hidden, minimized or neighbouring
  // overlay is not in the picture and yet must not be touched.
  struct Case {
    const char* what;
    const char* window;
    bool include_meter;
    bool overlay_shown, overlay_minimized;
    bool overlay_in_shot;
    bool taken_away;  // the overlay left the screen for the grab
  } cases[] = {
      {"without the meter", "details", false, true, false, false, true},
      {"with the meter", "details", true, true, false, true, false},
      {"the overlay's own", "main", false, true, false, true, false},
      {"the overlay hidden before", "details", false, false, false, false, false},
      {"the overlay minimized before", "details", false, true, true, false, false},
      {"the overlay beside the shot", "details", false, true, false, false, false},
  };
  constexpr auto kOverlay = HeadlessDesktop::overlay_pixel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopApp t;
    auto& host = t.app.host();
    WindowSpec details;
    details.label = "details";
    ASSERT_TRUE(host.create_window(details));
    ASSERT_TRUE(host.set_position("details", {100, 100}));
    ASSERT_TRUE(host.set_size("details", {400, 300}));
    // The overlay over the details window's lower right part, locked.
    ASSERT_TRUE(host.set_position("main", {300, 250}));
    ASSERT_TRUE(host.set_size("main", {200, 100}));
    ASSERT_TRUE(host.set_ignore_cursor_events("main", true));
    ASSERT_TRUE(host.set_always_on_top("main", true));
    // Focus goes to the details window after both windows are set up, so an overlay that takes the
    // focus when it comes back is caught at the end.
    ASSERT_TRUE(host.focus("details"));
    if (!c.overlay_shown) {
      ASSERT_TRUE(host.hide("main"));
    }
    if (c.overlay_minimized) {
      ASSERT_TRUE(host.minimize("main"));
    }
    const bool beside = std::string_view(c.what) == "the overlay beside the shot";
    if (beside) {
      // The details window ends at 100 + 400 = 500, exactly where the overlay now starts. They
      // touch without sharing a pixel, which must not count as covering.
      ASSERT_TRUE(host.set_position("main", {500, 100}));
    }
    // Taken once the whole arrangement is done, since it is what the overlay's state after the
    // shot is compared with.
    const auto before = t.window("main");
    const int reads_before = t.desktop->captures();

    // The details window's whole client area; for the overlay, its own page's place.
    const bool own = std::string_view(c.window) == "main";
    auto answer = t.call("capture_screenshot",
                         {{"x", 0}, {"y", 0}, {"width", own ? 200 : 400}, {"height", own ? 100 : 300},
                          {"scale", 1}, {"includeMeter", c.include_meter}, {"saveFile", true},
                          {"folder", home.path().string()}, {"filename", "shot.png"}},
                         c.window);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["clipboard"], true);
    ASSERT_TRUE((*answer)["file"].is_string()) << answer->dump();
    auto png = decode_png(read_file(home.path() / "shot.png"));
    // Stops here when the PNG could not be decoded; the pixel offset below would otherwise point
    // outside an empty buffer.
    ASSERT_GT(png.width, 0u);
    std::size_t overlay_pixels = 0;
    // Counts pixels by red, green and blue and leaves alpha out. The overlay spans (300, 250) to
    // (500, 350), wholly inside the details window, so a shot that includes it holds exactly 20000
    // such pixels.
    for (std::size_t i = 0; i + 2 < png.rgba.size(); i += 4)
      overlay_pixels += png.rgba[i] == kOverlay[0] && png.rgba[i + 1] == kOverlay[1] && png.rgba[i + 2] == kOverlay[2];
    // Where the overlay covers the details window: 200 x 100 of it.
    if (c.overlay_in_shot) EXPECT_EQ(overlay_pixels, 200u * 100u);
    else EXPECT_EQ(overlay_pixels, 0u);
    if (c.taken_away) {
      // What the overlay covered is the screen below it.
      const std::size_t at = (200 * png.width + 250) * 4;
      // Pixel (250, 200) of the shot is (350, 300) on the screen, as the window starts at (100,
      // 100). That point lies under the overlay.
      auto below = HeadlessDesktop::pixel_at(350, 300);
      EXPECT_EQ(std::vector<std::uint8_t>(png.rgba.begin() + at, png.rgba.begin() + at + 3),
                std::vector<std::uint8_t>(below.begin(), below.end()));
    }

    // Taken away: the screen read with it, then until drawn without it, then the shot.
    if (c.taken_away) EXPECT_GE(t.desktop->captures() - reads_before, 3);
    else EXPECT_EQ(t.desktop->captures() - reads_before, 1);
    const auto after = t.window("main");
    EXPECT_EQ(after.visible, before.visible);
    EXPECT_EQ(after.minimized, before.minimized);
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.ignore_cursor_events, before.ignore_cursor_events);
    EXPECT_EQ(after.always_on_top, before.always_on_top);
    EXPECT_EQ(after.focused, before.focused);
    EXPECT_TRUE(t.window("details").focused);
  }
}

TEST_F(ScreenshotCommand, NumbersThatAreNotFiniteCaptureNothingAndAnswerNoClipboardAndNoFile) {
  DesktopApp t;
  // A NaN is still a JSON number, so the arguments are accepted and the command answers normally
  // with nothing captured. The text "10" at the end of this test has the wrong type and makes the
  // call itself fail.
  auto answer = t.call("capture_screenshot", {{"x", std::nan("")}, {"y", 0}, {"width", 10}, {"height", 10}, {"saveFile", true}});
  EXPECT_EQ(*answer, (Json{{"clipboard", false}, {"file", nullptr}}));
  EXPECT_FALSE(t.desktop->last_capture());
  EXPECT_FALSE(fs::exists(pictures()));
  EXPECT_FALSE(t.call("capture_screenshot", {{"x", 1}, {"y", 0}, {"width", "10"}, {"height", 10}}));
}

TEST_F(ScreenshotCommand, AFolderWithANulIsRefusedBeforeAnythingIsMade) {
  DesktopApp t;
  // The explicit length 5 keeps the NUL in the string. Code that handed this folder on as a C
  // string would see only the part before it and create "made".
  const std::string folder = (home.path() / "made").string() + std::string("\0rest", 5);
  auto answer = t.call("capture_screenshot", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"saveFile", true},
                                              {"folder", folder}, {"filename", "a.png"}});
  ASSERT_TRUE(answer) << answer.error();
  // Only the file is refused: the picture still reaches the clipboard, and the default folder does
  // not step in for the bad one.
  EXPECT_EQ(*answer, (Json{{"clipboard", true}, {"file", nullptr}}));
  EXPECT_FALSE(fs::exists(home.path() / "made"));
  EXPECT_FALSE(fs::exists(pictures()));
}

TEST_F(ScreenshotCommand, TheFolderPickerAnswersTheChosenFolderOrNull) {
  DesktopApp t;
  // With no answer set the picker gives null; the current folder passed in is not handed back as
  // if it had been chosen.
  EXPECT_EQ(*t.call("choose_screenshot_folder", {{"current", "/nowhere"}}), nullptr);
  t.desktop->set_picker_answer(fs::path("/home/u/Shots"));
  EXPECT_EQ(*t.call("choose_screenshot_folder"), "/home/u/Shots");
}

}  // namespace
