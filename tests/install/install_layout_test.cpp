// `cmake --install` of this build into a fresh prefix: the meter's real file has
// the game data folder beside it where the start-up search finds it, the command
// on the PATH links to it, and the install prints the capability line for live capture.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/setup.hpp"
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

  EXPECT_NE(r.out.find("Live capture needs: sudo setcap cap_net_raw,cap_net_admin+eip " + meter.string() + "\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
