// meter-dev's settings and packet-log commands, run as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "base/packet_log.hpp"
#include "support/temp_dir.hpp"

using qxtest::read_file;
using qxtest::TempDir;

namespace {

// status is the raw wait status from pclose, not an exit code: a command that exits with 1 gives
// 256 here. Comparing it with 0 is sound, comparing it with another exit code is not.
struct Run {
  int status;
  std::string out;
};

Run meter_dev(const std::string& args) {
  // The shell splits args, so paths in it must hold no spaces or shell characters. Error output is
  // dropped, which leaves only standard output in out.
  std::string command = std::string(QX_METER_DEV) + " " + args + " 2>/dev/null";
  Run r{0, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  // Reads to the end of the pipe before pclose; closing earlier could kill a command that is still
  // writing.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
  r.status = ::pclose(pipe);
  return r;
}

// A file replaced by renaming a new one over it gets another inode, so an unchanged number shows
// that no replacement took place. A failed stat gives 0.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

bool is_upper_hex(const std::string& s) {
  // An empty string passes too; lower-case digits or half a byte do not.
  return s.size() % 2 == 0 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

TEST(MeterDevSettings, SetWritesTheExactFileAndTheSameValueAgainWritesNothing) {
  TempDir dir;
  const std::string d = (dir / "app").string();
  ASSERT_EQ(meter_dev("settings --dir " + d + " set dpsMeter.language ko").status, 0);
  const auto path = dir / "app" / "settings.json";
  EXPECT_EQ(read_file(path), "{\n  \"dpsMeter.language\": \"ko\"\n}");
  const auto inode = inode_of(path);
  ASSERT_EQ(meter_dev("settings --dir " + d + " set dpsMeter.language ko").status, 0);
  EXPECT_EQ(inode_of(path), inode);

  auto got = meter_dev("settings --dir " + d + " get dpsMeter.language");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "ko\n");
  EXPECT_NE(meter_dev("settings --dir " + d + " get dpsMeter.missing").status, 0);
}

// A device or FIFO is refused at once, not read until memory or patience runs
// out; the time limit only keeps a fault from hanging the suite.
TEST(MeterDevReplay, WhatIsNoRegularFileEndsAtOnce) {
  TempDir dir;
  const auto fifo = dir / "fifo.txt";
  // Nothing opens the writing end, so a plain blocking open for reading would wait here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo.string()}) {
    const std::string command = "timeout 60 " + std::string(QX_METER_DEV) + " replay " + path + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    // timeout exits with 124 when its limit is reached, so a hang cannot pass for the expected
    // refusal with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << path << ": " << status;
    EXPECT_EQ(out, "meter-dev replay: Failed to read file: " + path + ": not a regular file\n");
  }
}

TEST(MeterDevPacketLog, WritesOneFileWithHeaderAndDataLines) {
  TempDir dir;
  ASSERT_EQ(meter_dev("packet-log --dir " + dir.path().string() + " --count 3").status, 0);
  auto files = quorrix::logging::collect_old_packet_logs(dir.path());
  ASSERT_EQ(files.size(), 1u);
  std::istringstream in(read_file(files[0]));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three header lines, the last one empty, and one line for each of the 3 packets.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("# Packet capture started at ", 0), 0u);
  EXPECT_EQ(lines[1], "# Format: TIMESTAMP|STREAMKEY|HEX_DATA");
  EXPECT_EQ(lines[2], "");
  for (std::size_t i = 3; i < 6; ++i) {
    const auto& line = lines[i];
    auto bar1 = line.find('|');
    // With no bar at all, bar1 + 1 wraps to 0 and this search fails as well, so the one check on
    // bar2 covers both bars.
    auto bar2 = line.find('|', bar1 + 1);
    ASSERT_NE(bar2, std::string::npos) << line;
    const std::string time = line.substr(0, bar1);
    // 25 characters is the length of a time without fractions, such as 2025-12-06T05:46:40+00:00.
    // The size is tested first so that the indexing stays in range.
    EXPECT_EQ(time.size() >= 25 && time[4] == '-' && time[10] == 'T' && time[13] == ':', true) << time;
    EXPECT_EQ(line.substr(bar1 + 1, bar2 - bar1 - 1), "Client:7777:54000");
    EXPECT_TRUE(is_upper_hex(line.substr(bar2 + 1))) << line;
  }
}
