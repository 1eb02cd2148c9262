// `cmake --install` of this build into a fresh prefix: the meter's real file has
// the game data folder and the capture helper beside it, the command on the
// PATH links to it, and the install prints how to let a group capture with the
// helper; the applications menu gets an entry that starts the command, with the
// program's icon in the desktop's icon theme.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/setup.hpp"
#include "platform/linux/desktop/gtk/gtk_host.hpp"
#include "support/packet_log_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, MeterFindsItsGameDataAndCaptureLineIsPrinted) {
  qxtest::TempDir prefix;
  const auto r = qxtest::run_command("cmake --install '" + std::string(QX_BINARY_DIR) + "' --prefix '" +
                                     prefix.path().string() + "' 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.out;

  const fs::path command = prefix / "bin" / "quorrix-dps-meter";
  ASSERT_TRUE(fs::is_symlink(command)) << r.out;
  const fs::path meter = fs::canonical(command);
  EXPECT_EQ(meter, fs::canonical(prefix / "libexec" / "quorrix-dps-meter" / "meter"));
  EXPECT_TRUE((fs::status(meter).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // The search starts from the real file's folder, as /proc/self/exe gives it.
  const auto found = quorrix::app::find_game_data_dir(quorrix::app::game_data_candidates(meter.parent_path()));
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::canonical(*found), meter.parent_path() / "data");
  for (const char* file : {"dot_skill_ids.json", "abnormals.json", "i18n/skills/en.json", "i18n/npcs/ko.json"}) {
    EXPECT_TRUE(fs::is_regular_file(*found / file)) << file;
  }

  // The capture helper beside the meter, not for others; the line that lets the group capture with it.
  const fs::path helper = meter.parent_path() / "meter-capture";
  ASSERT_TRUE(fs::is_regular_file(helper)) << r.out;
  EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_NE(r.out.find("Live capture needs: sudo groupadd -f quorrix-capture && sudo chgrp quorrix-capture " +
                       helper.string() + " && sudo setcap cap_net_raw=ep " + helper.string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("cap_net_admin"), std::string::npos) << r.out;

  // The command's manual page, compressed as the system's are.
  const auto page = qxtest::run_command("gzip -dc '" + (prefix / "share" / "man" / "man1" / "quorrix-dps-meter.1.gz").string() +
                                        "' 2>&1");
  EXPECT_EQ(page.exit_code, 0) << page.out;
  EXPECT_EQ(page.out.rfind(".TH QUORRIX-DPS-METER 1", 0), 0u) << page.out.substr(0, 200);
  EXPECT_NE(page.out.find("quorrix-capture"), std::string::npos);
}

// The command an entry's Exec key runs, read by the desktop entry rules: the
// string value's escapes first, then the quoting of an argument.
std::string exec_command(std::string value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      unescaped += value[i];
    }
  }
  std::string command;
  const bool quoted = !unescaped.empty() && unescaped.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted && c == '"') break;
    if (quoted && c == '\\' && i + 1 < unescaped.size()) command += unescaped[++i];
    else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') command += unescaped[i++];
    else command += c;
  }
  return command;
}

std::map<std::string, std::string> entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  return keys;
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(InstallLayout, AnEntryInTheApplicationsMenuStartsTheInstalledCommand) {
  // A plain prefix, and one whose path the entry must quote.
  for (const std::string folder : {"usr", "my games \"x\" $HOME"}) {
    SCOPED_TRACE(folder);
    qxtest::TempDir root;
    const fs::path prefix = root / folder;
    const auto r = qxtest::run_command("cmake --install '" + std::string(QX_BINARY_DIR) + "' --prefix '" +
                                       prefix.string() + "' 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    const fs::path entry = prefix / "share" / "applications" / "app.velmor.dps-meter.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry)) << r.out;
    const auto valid = qxtest::run_command("desktop-file-validate '" + entry.string() + "' 2>&1");
    EXPECT_EQ(valid.exit_code, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    auto keys = entry_keys(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Quorrix DPS meter");
    // The class GTK gives every window of the meter.
    EXPECT_EQ(keys["StartupWMClass"], quorrix::platform::kWindowClass);
    EXPECT_EQ(exec_command(keys["Exec"]), (prefix / "bin" / "quorrix-dps-meter").string()) << keys["Exec"];
    EXPECT_EQ(keys["Icon"], "app.velmor.dps-meter");

    for (auto [dir, side] : {std::pair{"16x16", 16u}, {"32x32", 32u}, {"128x128", 128u}, {"128x128@2", 256u}}) {
      const fs::path icon = prefix / "share" / "icons" / "hicolor" / dir / "apps" / "app.velmor.dps-meter.png";
      EXPECT_EQ(png_size(icon), std::pair(side, side)) << icon;
    }
  }
}

}  // namespace
