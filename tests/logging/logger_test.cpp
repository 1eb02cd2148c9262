/*
 * Checks the logger from outside: which events a directive string lets through, how a message is
 * joined with its fields and shortened, and what ends up in debug.log. The tests of the log file
 * switch it on for a temporary folder, emit events, switch it off and read the file back. A
 * LogCapture sees the same events in memory, which lets a test count notices that never reach the
 * file, such as the one for stopping.
 */
#include "base/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

using namespace quorrix::logging;
using qxtest::TempDir;

namespace {

// A newline at the end of the text adds no empty last entry, so "a\n" counts as one line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "21:07:03.045 " starts every line.
bool is_clock_prefix(const std::string& line) {
  // Each '0' stands for any digit and every other character must match exactly. The shape is 13
  // characters long, the same number that after_clock() drops.
  const std::string shape = "00:00:00.000 ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}
std::string after_clock(const std::string& line) { return line.substr(13); }

// The debug log is process-wide: every test leaves it off.
class DebugLog : public ::testing::Test {
 protected:
  // Runs while dir still exists, and also after a failed ASSERT has left a test early with logging
  // on.
  void TearDown() override { set_debug_file_logging(false, dir.path()); }
  std::string log_text() const { return qxtest::read_file(dir / "debug.log"); }
  TempDir dir;
};

}  // namespace

TEST(LogFilter, DirectivesPickTheLongestMatchingTarget) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool passes;
  };
  // With "a=trace,a::b=error" both targets match a::b::c, and the longer one refuses a Warn that
  // a=trace would pass. A target matches whole segments: "capturex" is not under "capture", so the
  // bare "warn" decides.
  const Case cases[] = {
      {"", Level::Info, "quorrix_dps_meter_lib::config::settings", true},
      {"", Level::Debug, "quorrix_dps_meter_lib::config::settings", false},
      {"error", Level::Warn, "a::b", false},
      {"warn,quorrix_dps_meter_lib::capture=debug", Level::Debug, "quorrix_dps_meter_lib::capture::framing", true},
      {"warn,quorrix_dps_meter_lib::capture=debug", Level::Debug, "quorrix_dps_meter_lib::capturex", false},
      {"warn,quorrix_dps_meter_lib::capture=debug", Level::Info, "quorrix_dps_meter_lib::combat", false},
      {"a=trace,a::b=error", Level::Warn, "a::b::c", false},
      {"a=trace,a::b=error", Level::Trace, "a::c", true},
      {"off", Level::Error, "a", false},
      {"a=loud", Level::Info, "a", true},  // does not parse: "info"
      {"a=loud", Level::Debug, "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_passes(c.directives, c.level, c.target), c.passes)
        << c.directives << " / " << c.target << " at " << static_cast<int>(c.level);
  }
}

TEST(LogMessage, FieldsBeforeTheMessageAreReplacedAndFieldsAfterFollowIt) {
  EXPECT_EQ(visit_message("Saved", {{"count", "3"}}, {}), "Saved");
  EXPECT_EQ(visit_message("Saved", {}, {{"count", "3"}, {"path", "a b"}}), "Saved count=3 path=a b");
  EXPECT_EQ(visit_message("", {}, {{"count", "3"}}), "count=3");
}

TEST(LogMessage, LongMessagesAreCutOnACharacterBoundary) {
  const std::string hangul = "\xEA\xB0\x80";  // three bytes
  struct Case {
    std::string in;
    std::string out;
  };
  // The limit is 240 bytes, not letters: 241 bytes become 237 plus three dots, 240 again.
  const Case cases[] = {
      {std::string(240, 'a'), std::string(240, 'a')},
      {std::string(241, 'a'), std::string(237, 'a') + "..."},
      // byte 237 is the second byte of the character at 236: the cut moves back to 236
      {std::string(236, 'a') + hangul + std::string(10, 'b'), std::string(236, 'a') + "..."},
      // the character ends at 236: it is kept whole
      {std::string(234, 'a') + hangul + std::string(10, 'b'), std::string(234, 'a') + hangul + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_debug_message(c.in), c.out);
}

TEST_F(DebugLog, WritesOneShortLinePerEventAtDebugAndAbove) {
  LogCapture capture;
  set_debug_file_logging(true, dir.path());
  // Switching on twice, and off twice below, must act once: the counts of one for each notice
  // depend on it.
  set_debug_file_logging(true, dir.path());
  emit(Level::Debug, "quorrix_dps_meter_lib::capture::framing", "Frame skipped", {{"count", "9"}}, {});
  emit(Level::Warn, "", "No module", {}, {{"count", "2"}});
  emit(Level::Trace, "quorrix_dps_meter_lib::capture::framing", "Too fine");
  emit(Level::Debug, "plain", std::string(300, 'x'));
  set_debug_file_logging(false, dir.path());
  set_debug_file_logging(false, dir.path());

  EXPECT_EQ(capture.count_prefix(Level::Info, "Debug file logging started: "), 1u);
  EXPECT_EQ(capture.count(Level::Info, "Debug file logging stopped"), 1u);

  auto lines = lines_of(log_text());
  // Four lines: the start notice and three events. Trace is too fine, and the stop notice is not
  // written to the file. Only the target's last segment is shown, so an empty target leaves two
  // spaces after WARN.
  ASSERT_EQ(lines.size(), 4u) << log_text();
  for (const auto& line : lines) EXPECT_TRUE(is_clock_prefix(line)) << line;
  EXPECT_EQ(after_clock(lines[0]), "INFO logger - Debug file logging started: " + (dir / "debug.log").string());
  EXPECT_EQ(after_clock(lines[1]), "DEBUG framing - Frame skipped");
  EXPECT_EQ(after_clock(lines[2]), "WARN  - No module count=2");
  EXPECT_EQ(after_clock(lines[3]), "DEBUG plain - " + std::string(237, 'x') + "...");
}

TEST_F(DebugLog, IsCreatedOwnerOnlyAndAppendedAcrossRuns) {
  qxtest::write_file(dir / "debug.log", "earlier run\n");
  ::chmod((dir / "debug.log").c_str(), 0644);
  set_debug_file_logging(true, dir.path());
  set_debug_file_logging(false, dir.path());
  // The earlier line and the start notice; the old content must survive in front.
  EXPECT_EQ(lines_of(log_text()).size(), 2u);
  EXPECT_EQ(log_text().rfind("earlier run\n", 0), 0u);

  TempDir fresh;
  set_debug_file_logging(true, fresh.path());
  set_debug_file_logging(false, fresh.path());
  struct stat st {};
  ASSERT_EQ(::stat((fresh / "debug.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, StopsWritingOnceTheFileIsPastTheCap) {
  struct Case {
    std::uintmax_t size;
    bool written;
  };
  // A file of exactly the cap still takes a line, one byte more takes none. The start notice is
  // itself a write, so growth alone doesn't show that the Error line was stored.
  for (const Case c : {Case{5'242'880, true}, Case{5'242'881, false}}) {
    qxtest::write_file(dir / "debug.log", "");
    std::filesystem::resize_file(dir / "debug.log", c.size);
    set_debug_file_logging(true, dir.path());
    emit(Level::Error, "a::b", "after the cap?");
    set_debug_file_logging(false, dir.path());
    EXPECT_EQ(std::filesystem::file_size(dir / "debug.log") > c.size, c.written) << c.size;
  }
}

TEST_F(DebugLog, AFileThatCannotBeOpenedIsReportedAndTheSwitchStaysOn) {
  LogCapture capture;
  const auto missing = dir / "no-such-folder";
  set_debug_file_logging(true, missing);
  EXPECT_EQ(capture.count_prefix(Level::Warn, "Could not open " + (missing / "debug.log").string() + ": "), 1u);
  EXPECT_EQ(capture.count_prefix(Level::Info, "Debug file logging started"), 0u);
  // A second warning here would mean that the open was tried again.
  set_debug_file_logging(true, missing);  // still on: nothing happens
  EXPECT_EQ(capture.count_prefix(Level::Warn, "Could not open "), 1u);
  set_debug_file_logging(false, missing);
  EXPECT_EQ(capture.count(Level::Info, "Debug file logging stopped"), 1u);
}

TEST(LogFacility, InstallingTwiceStopsTheProcess) {
  // The block runs in a child process, so this one keeps no installed logger.
  EXPECT_DEATH(
      {
        init_logging(ConsoleStream::Stderr);
        init_logging(ConsoleStream::Stderr);
      },
      "failed to set global default subscriber");
}
