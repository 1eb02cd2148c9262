// Reading and tidying the files of the data folder: only regular files of a
// fitting size are read, links are not followed, leftovers of killed saves go.
#include "base/data_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "base/posix_atomic_file.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using qxtest::TempDir;
namespace fs = std::filesystem;

namespace {

void make_sparse(const fs::path& p, std::uint64_t size) {
  qxtest::write_file(p, "");
  fs::resize_file(p, size);
}

// Sets the last-write time `age` before now.
void age(const fs::path& p, std::chrono::seconds age) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

constexpr std::uint64_t kCap = 1 << 20;

}  // namespace

TEST(DataFile, ReadsOnlyRegularFilesOfAFittingSize) {
  TempDir dir;
  qxtest::write_file(dir / "good", "content");
  make_sparse(dir / "exact", kCap);
  make_sparse(dir / "huge", kCap + 1);
  make_sparse(dir / "very-huge", std::uint64_t{6} << 30);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "good", dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    const char* name;
    const char* error;  // null: read
  };
  const Case cases[] = {
      {"good", nullptr},
      {"exact", nullptr},
      {"huge", "larger than 1048576 bytes"},
      {"very-huge", "larger than 1048576 bytes"},
      {"fifo", "not a regular file"},  // must not wait for a writer
      {"folder", "not a regular file"},
      {"link", "a symbolic link"},
      {"zero", "a symbolic link"},
      {"dangling", "a symbolic link"},
      {"missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = read_data_file(dir / c.name, kCap);
    if (!c.error) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(read_data_file(dir / "good", kCap).value(), "content");
  EXPECT_EQ(read_data_file(dir / "exact", kCap)->size(), kCap);
}

// A placed file read in pieces gives the same bytes as one read, and holds
// the cap for a file that grows past it once opened: a file of /proc says
// size 0 to fstat and has more to read.
TEST(DataFile, PlacedFileInPiecesKeepsTheCap) {
  TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 200'000; ++i) big += std::to_string(i) + ",";
  qxtest::write_file(dir / "big", big);
  auto read_all = [](const fs::path& path, std::uint64_t cap) -> Result<std::string> {
    auto reader = PlacedFileReader::open(path, cap);
    if (!reader) return Err(reader.error());
    std::string all;
    for (auto piece = reader->next(); !piece.empty(); piece = reader->next()) all += piece;
    if (reader->error()) return Err(*reader->error());
    return all;
  };
  EXPECT_EQ(read_all(dir / "big", kCap).value(), big);
  EXPECT_EQ(read_all(dir / "big", big.size()).value(), big);
  EXPECT_EQ(read_all(dir / "big", big.size() - 1).error(), fmt::format("larger than {} bytes", big.size() - 1));
  EXPECT_EQ(read_all("/proc/self/status", 64).error(), "larger than 64 bytes");
  EXPECT_TRUE(read_all("/proc/self/status", kCap).value().starts_with("Name:"));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_all(dir / "fifo", kCap).error(), "not a regular file");
}

TEST(DataFile, LeftoverTemporaryFilesOfDeadSavesAreRemoved) {
  TempDir dir;
  const auto old = std::chrono::hours(1);
  const std::string dead = "999999999";  // above any pid the kernel hands out
  struct Case {
    std::string name;
    bool stale_time;
    bool removed;
  };
  const Case cases[] = {
      {"f1.json." + dead + ".0.tmp", true, true},
      {"settings.json." + dead + ".17.tmp", true, true},
      {fmt::format("f2.json.{}.3.tmp", ::getpid()), true, true},  // this process did not exist back then
      {"f3.json." + dead + ".1.tmp", false, false},                // newer than this process
      {"f4.json.1.0.tmp", true, false},                            // its process still runs
      {"notes.tmp", true, false},
      {"f5.json.12.x.tmp", true, false},
      {"f6.json." + dead + ".0.tmp.bak", true, false},
      {"f7.json", true, false},
  };
  for (const auto& c : cases) {
    qxtest::write_file(dir / c.name, "x");
    if (c.stale_time) age(dir / c.name, old);
  }
  fs::create_directory(dir / ("d.json." + dead + ".0.tmp"));
  age(dir / ("d.json." + dead + ".0.tmp"), old);
  fs::create_symlink(dir / "f7.json", dir / ("l.json." + dead + ".0.tmp"));

  const auto removed = remove_stale_temp_files(dir.path(), process_start_time());
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
  EXPECT_EQ(removed, 3u);
  EXPECT_TRUE(fs::is_directory(dir / ("d.json." + dead + ".0.tmp"))) << "only regular files are removed";
  EXPECT_TRUE(fs::is_symlink(dir / ("l.json." + dead + ".0.tmp")));

  // Limited to one target's temporary files.
  qxtest::write_file(dir / ("a.json." + dead + ".0.tmp"), "x");
  qxtest::write_file(dir / ("settings.json." + dead + ".1.tmp"), "x");
  age(dir / ("a.json." + dead + ".0.tmp"), old);
  age(dir / ("settings.json." + dead + ".1.tmp"), old);
  EXPECT_EQ(remove_stale_temp_files(dir.path(), process_start_time(), "settings.json"), 1u);
  EXPECT_TRUE(fs::exists(dir / ("a.json." + dead + ".0.tmp")));
  EXPECT_EQ(remove_stale_temp_files(dir / "missing", process_start_time()), 0u);
}

TEST(AtomicWrite, FollowsNoLinkAtTheTemporaryName) {
  TempDir dir;
  const auto next = platform::os::peek_temp_name_counter();
  const auto planted = dir / fmt::format("t.json.{}.{}.tmp", ::getpid(), next);
  fs::create_symlink(dir / "outside", planted);
  ASSERT_TRUE(atomic_write(dir / "t.json", "new"));
  EXPECT_FALSE(fs::exists(dir / "outside")) << "the planted link was written through";
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(qxtest::read_file(dir / "t.json"), "new");
}

TEST(PrivateDirs, AFolderThatIsALinkIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", dir / "history");
  const auto r = create_private_dirs(dir / "history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir / "history").string() + ": a symbolic link, not a folder");
  // Links above the folder asked for are the user's own layout.
  fs::create_symlink(dir / "elsewhere", dir / "base");
  ASSERT_TRUE(create_private_dirs(dir / "base" / "history"));
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere" / "history"));
}
