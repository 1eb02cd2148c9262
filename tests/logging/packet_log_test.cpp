/*
 * Checks the raw packet log at three levels: the text of a time and a line, the naming of a new
 * file, and the process-wide switch that opens, prunes, rolls over and closes files. Tests of the
 * switch log into a temporary folder, then judge the files left there and the messages a
 * LogCapture took. Tests that expect fixed times as text pin the zone first, because names and
 * lines use local time.
 */
#include "base/packet_log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <sstream>

#include "base/logger.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using namespace quorrix::logging;
using qxtest::read_file;
using qxtest::TempDir;
using qxtest::write_file;

namespace {

// Sets the local time zone for one scope.
class TimeZone {
 public:
  // The old value is copied, since setenv may invalidate the pointer that getenv returned.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Holds nothing when TZ was not set at all, which the destructor must tell from a TZ set to an
  // empty text.
  std::optional<std::string> old_;
};

// The default ports give the 19 bytes that log_lines_of counts on; ports with another number of
// digits would upset its sums.
CapturedPacket packet(std::uint64_t time_ms, std::vector<std::uint8_t> payload, std::uint16_t src = 7777,
                      std::uint16_t dst = 54000) {
  CapturedPacket p;
  p.timestamp_ms = time_ms;
  p.payload = std::move(payload);
  p.src_port = src;
  p.dst_port = dst;
  return p;
}

// getline yields nothing after the last line feed, so a file header alone, two lines and a blank
// one, counts as three.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Logs lines at 2023-11-14T22:13:20Z that add up to exactly `bytes` (line feeds
// counted), none with a payload larger than the writer logs: 25 bytes of time,
// 19 of stream key and bars and a line feed beside each payload's hex.
void log_lines_of(std::size_t bytes) {
  constexpr std::size_t kFrame = 25 + 19 + 1;
  const std::size_t lines = (bytes + kFrame + 2 * kMaxPacketLogPayloadBytes - 1) / (kFrame + 2 * kMaxPacketLogPayloadBytes);
  ASSERT_GE(bytes, lines * kFrame);
  // Each payload byte becomes two hex digits, so an odd rest could not be met exactly.
  ASSERT_EQ((bytes - lines * kFrame) % 2, 0u);
  std::size_t payload = (bytes - lines * kFrame) / 2;
  for (std::size_t i = 0; i < lines; ++i) {
    // Divides what is left among the lines left, so the last line takes the exact rest: 10 bytes
    // over 3 lines go as 3, 3 and 4.
    const std::size_t n = payload / (lines - i);
    log_raw_packet(packet(1'700'000'000'000, std::vector<std::uint8_t>(n, 0xAB)));
    payload -= n;
  }
}

std::vector<std::string> packet_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& p : collect_old_packet_logs(dir)) out.push_back(p.filename().string());
  // The oldest stamp comes first. Files of the same second keep their order too, because the dot
  // in packets_X.txt sorts before the underscore in packets_X_1.txt.
  std::sort(out.begin(), out.end());
  return out;
}

// The packet log is process-wide: every test leaves it off.
class PacketLog : public ::testing::Test {
 protected:
  void TearDown() override { set_raw_packet_logging(false, dir.path()); }
  TempDir dir;
};

constexpr std::int64_t kSecond = 1'700'000'000;  // 2023-11-14T22:13:20Z

}  // namespace

// POSIX zone texts count hours west of Greenwich, so XST-5:30 lies east: 22:13:20 becomes 03:43:20
// the next day. The fraction grows by three digits at a time: 45'100'000 ns is 45.1 ms, more than
// milliseconds can hold, so it prints as .045100.
TEST(PacketLogTime, LocalRfc3339WithOffsetAndTheFractionItNeeds) {
  struct Case {
    const char* tz;
    std::int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", 0, "2023-11-14T22:13:20+00:00"},
      {"UTC0", 45'000'000, "2023-11-14T22:13:20.045+00:00"},
      {"UTC0", 45'100'000, "2023-11-14T22:13:20.045100+00:00"},
      {"UTC0", 999'999'999, "2023-11-14T22:13:20.999999999+00:00"},
      {"XST-5:30", 0, "2023-11-15T03:43:20+05:30"},
      {"YST8", 1'000'000, "2023-11-14T14:13:20.001-08:00"},
  };
  for (const auto& c : cases) {
    TimeZone tz(c.tz);
    EXPECT_EQ(format_rfc3339_local(kSecond, c.nanos), c.text);
  }
}

TEST(PacketLogTime, LinesCarryTimeStreamKeyAndUpperCaseHex) {
  TimeZone tz("UTC0");
  struct Case {
    CapturedPacket p;
    std::string line;
  };
  const Case cases[] = {
      {packet(1'700'000'000'000, {0x0A, 0xFF}), "2023-11-14T22:13:20+00:00|Client:7777:54000|0AFF\n"},
      {packet(1'700'000'000'045, {0x00}, 1, 2), "2023-11-14T22:13:20.045+00:00|Client:1:2|00\n"},
      {packet(1'700'000'000'000, {}), "2023-11-14T22:13:20+00:00|Client:7777:54000|\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(packet_log_line(c.p), c.line);

  // Times outside 2001-09-09 .. 2033-05-18 are written as the time of writing.
  const std::string this_year = std::to_string(1900 + [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm.tm_year;
  }());
  // Taken as they stand, these times would print 1970, 2001 and 2040.
  for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{999'999'999'999}, std::uint64_t{2'208'988'800'000}}) {
    EXPECT_EQ(packet_log_line(packet(t, {1})).substr(0, 4), this_year) << t;
  }
}

TEST_F(PacketLog, FilesAreNamedForTheirSecondAndNumberedWhenTaken) {
  TimeZone tz("UTC0");
  // The 5'000'000 ns show only in the header, as .005; the file name stops at the second.
  auto first = open_packet_log_file_at(dir.path(), kSecond, 5'000'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, dir / "packets_20231114_221320.txt");
  EXPECT_EQ(read_file(first->path),
            "# Packet capture started at 2023-11-14T22:13:20.005+00:00\n# Format: TIMESTAMP|STREAMKEY|HEX_DATA\n\n");
  struct stat st {};
  ::stat(first->path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = open_packet_log_file_at(dir.path(), kSecond, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, dir / "packets_20231114_221320_1.txt");

  for (int n = 2; n <= 99; ++n) write_file(dir / ("packets_20231114_221320_" + std::to_string(n) + ".txt"), "old");
  // The plain name and the numbers 1 to 99 are all taken now.
  auto last = open_packet_log_file_at(dir.path(), kSecond, 0);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, dir / "packets_20231114_221320_99.txt");  // overwritten
  EXPECT_EQ(lines_of(read_file(last->path)).size(), 3u);
}

TEST_F(PacketLog, SwitchingOnKeepsTheFourNewestFiles) {
  struct Case {
    int old_files;
    int removed;
  };
  // With six old files, days 00 and 01 go and 02 to 05 stay; the new file makes five.
  for (const Case c : {Case{6, 2}, Case{4, 0}, Case{0, 0}}) {
    TempDir folder;
    for (int i = 0; i < c.old_files; ++i) write_file(folder / ("packets_2025010" + std::to_string(i) + "_000000.txt"), "12345");
    write_file(folder / "packets_notes.md", "");
    LogCapture capture;
    set_raw_packet_logging(true, folder.path());
    // A repeated switch-on must do nothing: with four old files, pruning again would find five and
    // remove one.
    set_raw_packet_logging(true, folder.path());
    EXPECT_EQ(capture.count_prefix(Level::Info, "Raw packet logging started: "), 1u);
    EXPECT_EQ(capture.count_prefix(Level::Info, "Removed old packet capture "), static_cast<std::size_t>(c.removed));
    if (c.removed > 0) {
      EXPECT_TRUE(capture.contains(
          Level::Info, "Removed old packet capture " + (folder / "packets_20250100_000000.txt").string() + " (5 bytes)"));
    }
    auto files = packet_files(folder.path());
    EXPECT_EQ(files.size(), static_cast<std::size_t>(std::min(c.old_files, 4) + 1));
    if (c.old_files == 6) {
      EXPECT_EQ(files.front(), "packets_20250102_000000.txt");
    }
    set_raw_packet_logging(false, folder.path());
    set_raw_packet_logging(false, folder.path());
    EXPECT_EQ(capture.count_prefix(Level::Info, "Raw packet logging stopped: "), 1u);
  }
}

TEST_F(PacketLog, RollsOverOnceTheLinesReachThirtyTwoMebibytes) {
  TimeZone tz("UTC0");
  LogCapture capture;
  set_raw_packet_logging(true, dir.path());
  ASSERT_EQ(packet_files(dir.path()).size(), 1u);
  const auto first = dir / packet_files(dir.path())[0];

  log_lines_of(kPacketLogRollBytes - 2);  // two bytes short of the limit
  // The header does not count towards the limit, or the file would have rolled over by now.
  EXPECT_EQ(packet_files(dir.path()).size(), 1u);
  log_raw_packet(packet(1'700'000'000'000, {0x01}));  // reaches the limit
  log_raw_packet(packet(1'700'000'000'001, {0x02}));

  auto files = packet_files(dir.path());
  ASSERT_EQ(files.size(), 2u);
  const auto second = dir / files[1];
  EXPECT_NE(second, first);
  EXPECT_TRUE(capture.contains(Level::Info, "Packet capture rolled over: " + first.string() + " -> " + second.string()));
  auto lines = lines_of(read_file(second));
  // Three header lines and the packet logged after the roll-over; the line that reached the limit
  // stays in the first file.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# Packet capture started at ", 0), 0u);
  EXPECT_EQ(lines[3], "2023-11-14T22:13:20.001+00:00|Client:7777:54000|02");
  EXPECT_EQ(lines_of(read_file(first)).back(), "2023-11-14T22:13:20+00:00|Client:7777:54000|01");
}

TEST_F(PacketLog, AFailedRollOverSwitchesTheLogOff) {
  LogCapture capture;
  TempDir folder;
  set_raw_packet_logging(true, folder.path());
  // The folder must be empty before it can be removed. The log still holds its open file, so it
  // goes on taking lines until the limit.
  for (const auto& p : collect_old_packet_logs(folder.path())) std::filesystem::remove(p);
  std::filesystem::remove(folder.path());  // nowhere to create the next file
  // The line that reaches the limit sets off the roll-over itself; no further line is needed.
  log_lines_of(kPacketLogRollBytes);
  EXPECT_TRUE(capture.contains(Level::Warn, "Could not roll over packet capture; stopping capture"));
  set_raw_packet_logging(false, folder.path());  // already off: nothing to say
  EXPECT_EQ(capture.count_prefix(Level::Info, "Raw packet logging stopped"), 0u);
}

TEST_F(PacketLog, AFolderThatCannotTakeTheFileIsReportedAndTheSwitchStaysOn) {
  LogCapture capture;
  const auto missing = dir / "missing";
  set_raw_packet_logging(true, missing);
  EXPECT_EQ(capture.count_prefix(Level::Warn, "Could not open " + (missing / "packets_").string()), 1u);
  set_raw_packet_logging(true, missing);
  EXPECT_EQ(capture.count_prefix(Level::Warn, "Could not open "), 1u);
  log_raw_packet(packet(1'700'000'000'000, {1}));  // no file: nothing happens
  set_raw_packet_logging(false, missing);
  // No file was ever opened, so there is no capture to report as stopped.
  EXPECT_EQ(capture.count_prefix(Level::Info, "Raw packet logging stopped"), 0u);
}

TEST_F(PacketLog, APlantedLinkBesideANewLogIsNotFollowed) {
  TimeZone tz("UTC0");
  namespace fs = std::filesystem;
  // The link's target does not exist, so an open that followed it would create outside.txt. The
  // name counts as taken instead, and the next number is used.
  fs::create_symlink(dir / "outside.txt", dir / "packets_20231114_221320.txt");
  auto first = open_packet_log_file_at(dir.path(), kSecond, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, dir / "packets_20231114_221320_1.txt");
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));

  // The last number is taken over only when it is a file of its own.
  for (int n = 2; n <= 98; ++n) write_file(dir / ("packets_20231114_221320_" + std::to_string(n) + ".txt"), "old");
  fs::create_symlink(dir / "outside-99.txt", dir / "packets_20231114_221320_99.txt");
  // Every name is taken and number 99 is a link, so there is nothing to overwrite either.
  EXPECT_FALSE(open_packet_log_file_at(dir.path(), kSecond, 0));
  EXPECT_FALSE(fs::exists(dir / "outside-99.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "packets_20231114_221320_99.txt"));
}
