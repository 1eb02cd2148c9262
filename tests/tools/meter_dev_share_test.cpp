// meter-dev's slice and share commands, run as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "history/fight_history.hpp"
#include "records/fight_record.hpp"
#include "support/packet_log_writer.hpp"
#include "support/slice_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// In UTC this is 2025-12-06 05:46:40, the moment iso() builds on.
constexpr std::int64_t kStart = 1'765'000'000'000;

// The packet log's ISO form of kStart + offset, in UTC.
std::string iso(std::int64_t offset_ms) {
  // Offsets must stay within 0 to 19999, since the seconds start at 40 and do not carry into the
  // minute. The milliseconds are padded to three digits: 100 gives 40.100 and 1005 gives 41.005.
  return "2025-12-06T05:46:" + std::to_string(40 + offset_ms / 1000) + "." +
         std::string(3 - std::to_string(offset_ms % 1000).size(), '0') + std::to_string(offset_ms % 1000) + "+00:00";
}

}  // namespace

TEST(MeterDevShare, WritesThePackageOfASavedFight) {
  TempDir dir;
  quorrix::FightRecord record;
  record.id = "auto_1000_1765000000000";
  record.start_time_ms = kStart;
  // The fight covers the 10 seconds from kStart, so the packets logged at 100 and 200 ms fall
  // inside it.
  record.duration_ms = 10'000;
  quorrix::FightHistory history(dir.path());
  ASSERT_TRUE(history.save_fight(record));
  write_packet_log(dir / "packets_20251206_054640.txt",
                   {{iso(100), zone_change_with("Serah")}, {iso(200), zone_change_with("Kirin")}});

  auto r = run_command(std::string(QX_METER_DEV) + " share --dir '" + dir.path().string() + "' " + record.id);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("{\"outDir\":", 0), 0u) << r.out;
  const auto out = dir / "share-preview";
  const auto slice = read_bytes(out / (record.id + ".qxes"));
  // Stops the test before the four-byte read below could run past the end of a short file.
  ASSERT_GE(slice.size(), 4u);
  EXPECT_EQ(std::string(slice.begin(), slice.begin() + 4), "QXES");
  // Both names were put into the log's packets, so finding either one as plain text would mean
  // that it leaked into the package.
  EXPECT_FALSE(contains_text(slice, "Serah"));
  EXPECT_FALSE(contains_text(slice, "Kirin"));
  EXPECT_TRUE(fs::exists(out / (record.id + ".upload.json")));
  // The pipeline's exit code is that of cmp, which is 0 only when the unpacked bytes equal the
  // plain slice file.
  auto gz = run_command("gzip -dc '" + (out / (record.id + ".qxes.gz")).string() + "' | cmp - '" +
                        (out / (record.id + ".qxes")).string() + "'");
  EXPECT_EQ(gz.exit_code, 0);

  // No fight was saved under this id; the command fails with 1.
  auto missing = run_command(std::string(QX_METER_DEV) + " share --dir '" + dir.path().string() + "' nope 2>&1");
  EXPECT_EQ(missing.exit_code, 1);
}

TEST(MeterDevShare, SliceWithAFixedKeyIsRepeatable) {
  TempDir dir;
  write_packet_log(dir / "log.txt", {{iso(100), zone_change_with("Serah")}, {iso(900), zone_change_with("Ab")}});
  // The window of 1000 ms from kStart takes in both packets, at 100 and 900 ms. The key is 64
  // hexadecimal digits, or 32 bytes, and the two runs differ only in their output file.
  const std::string base = std::string(QX_METER_DEV) + " slice --log '" + (dir / "log.txt").string() +
                           "' --start " + std::to_string(kStart) + " --duration 1000 --key-hex " +
                           std::string(64, '7') + " --out ";
  auto a = run_command(base + "'" + (dir / "a.qxes").string() + "'");
  auto b = run_command(base + "'" + (dir / "b.qxes").string() + "'");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_NE(a.out.find("\"records\":2"), std::string::npos) << a.out;
  // Equal bytes mean that, once the key is given, nothing random and no current time gets into the
  // file.
  EXPECT_EQ(read_bytes(dir / "a.qxes"), read_bytes(dir / "b.qxes"));
  EXPECT_FALSE(contains_text(read_bytes(dir / "a.qxes"), "Serah"));

  // zz is not hexadecimal, and the exit code is 2 here, unlike the 1 for a window that does not
  // fit.
  auto bad = run_command(std::string(QX_METER_DEV) + " slice --log x --start 1 --duration 1 --key-hex zz --out y 2>&1");
  EXPECT_EQ(bad.exit_code, 2);
}

TEST(MeterDevShare, SliceWindowsAtTheEndOfTheRangeAndAnOwnerOnlyFile) {
  TempDir dir;
  write_packet_log(dir / "log.txt", {{iso(100), zone_change_with("Serah")}, {iso(900), zone_change_with("Ab")}});
  // Start and duration are passed as text, straight to the command line. Error output is merged in
  // so that the refusal's message can be compared.
  const auto slice = [&](const std::string& start, const std::string& duration) {
    return run_command(std::string(QX_METER_DEV) + " slice --log '" + (dir / "log.txt").string() + "' --start " +
                       start + " --duration " + duration + " --out '" + (dir / "s.qxes").string() + "' 2>&1");
  };
  // The duration is the largest signed 64-bit number. From start 0 the window ends exactly on it
  // and still fits; from start 1, as below, the end would be one too high.
  auto whole = slice("0", "9223372036854775807");
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  EXPECT_NE(whole.out.find("\"records\":2"), std::string::npos) << whole.out;
  // The mask leaves the nine read, write and execute bits, which must be exactly 0600: group and
  // others get nothing.
  EXPECT_EQ(fs::status(dir / "s.qxes").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto past = slice("1", "9223372036854775807");
  EXPECT_EQ(past.exit_code, 1);
  EXPECT_EQ(past.out,
            "meter-dev slice: the fight's time window (start 1 ms, 9223372036854775807 ms long) does not fit in 64-bit "
            "milliseconds\n");
}
