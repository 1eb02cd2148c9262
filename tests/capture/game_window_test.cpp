/*
 * Feeds scripted window lists through a FakeWindowLister to the window search, the foreground
 * check and the look-alike report. The search and the report read the list given at construction.
 * The foreground check also depends on the index a test stores in the lister's foreground field.
 */
#include "pipeline/game_window.hpp"

#include <gtest/gtest.h>

using namespace quorrix;

namespace {

WindowInfo win(std::string title, std::optional<std::string> exe = std::nullopt, bool visible = true) {
  return {std::move(title), std::move(exe), visible};
}

// The title must start with AION2 in exactly that case, and then even a hidden window counts. The
// executable is compared by its last path part in any case, and needs a visible window with a
// title. Titles are tried over the whole list first, so a later title match beats an earlier
// executable.
TEST(GameWindow, TitleFirstThenAVisibleTitledWindowOfTheGameExecutable) {
  struct Case {
    const char* name;
    std::vector<WindowInfo> windows;
    std::optional<std::string> found;
  } cases[] = {
      {"hidden exact title", {win("AION2", std::nullopt, false)}, "AION2"},
      {"lower-case title", {win("aion2 client")}, std::nullopt},
      {"the name later in a title", {win("Guide to AION2 bosses"), win(" AION2")}, std::nullopt},
      {"exe in any case", {win("Game", "C:\\Program Files\\AION2\\AION2.EXE")}, "Game"},
      {"exe without title", {win("", "C:\\Games\\aion2.exe")}, std::nullopt},
      {"exe but hidden", {win("Game", "C:\\Games\\aion2.exe", false)}, std::nullopt},
      {"title wins though later", {win("Game", "/opt/aion2.exe"), win("AION2 (x64)")}, "AION2 (x64)"},
      {"forward slashes", {win("Game", "/home/p/.wine/drive_c/AION2/aion2.exe")}, "Game"},
      {"backup file", {win("Game", "C:\\aion2.exe.bak")}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeWindowLister lister(c.windows);
    EXPECT_EQ(find_game_window(lister), c.found) << c.name;
  }
}

TEST(GameWindow, ForegroundByTitleOrExecutable) {
  FakeWindowLister lister({win("Browser", "/usr/bin/firefox"), win("x", "Z:\\AION2.exe", false), win("AION2"),
                           win("Notes on AION2", "/usr/bin/gedit")});
  EXPECT_FALSE(is_game_foreground(lister));
  lister.foreground = 0;
  EXPECT_FALSE(is_game_foreground(lister));
  // Window 1 is hidden and titled "x", yet counts: the foreground check does not ask for
  // visibility as the search does.
  lister.foreground = 1;
  EXPECT_TRUE(is_game_foreground(lister));
  lister.foreground = 2;
  EXPECT_TRUE(is_game_foreground(lister));
  lister.foreground = 3;
  EXPECT_FALSE(is_game_foreground(lister));
}

TEST(GameWindow, LookAlikesNameTitleExeAndVisibilityAtMostEight) {
  std::vector<WindowInfo> windows{win("Terminal", "/usr/bin/xterm"), win("Aion \"fan\" site", "/usr/bin/firefox", false),
                                  win("Launcher", "C:\\Games\\Aion2Launcher.exe")};
  // With the fan site and the launcher this makes 12 look-alikes. The limit of 8 leaves room for
  // "aion 0" to "aion 5", hence the last line checked below.
  for (int i = 0; i < 10; ++i) windows.push_back(win("aion " + std::to_string(i)));
  FakeWindowLister lister(windows);
  auto lines = look_alike_windows(lister);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], R"(title="Aion \"fan\" site" exe="firefox" visible=false)");
  EXPECT_EQ(lines[1], R"(title="Launcher" exe="Aion2Launcher.exe" visible=true)");
  EXPECT_EQ(lines[7], R"(title="aion 5" exe="" visible=true)");
}

}  // namespace
