// What the history store does with entries of its folder that are not plain
// fight files: odd kinds, links, huge files, files under another fight's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/logger.hpp"
#include "history/fight_history.hpp"
#include "support/temp_dir.hpp"

namespace quorrix {
namespace {

namespace fs = std::filesystem;
using logging::Level;

FightRecord fight(std::string id, std::int64_t start) {
  FightRecord r;
  r.id = std::move(id);
  r.boss_name = "Boss";
  r.start_time_ms = start;
  r.duration_ms = 30000;
  return r;
}

// File name and record are separate arguments, so a file can be given a fight whose id does not
// match its name.
void put(const fs::path& dir, const std::string& name, const FightRecord& r) {
  qxtest::write_file(dir / name, r.to_json_pretty());
}

// Keeps the order of the list, so comparisons check the sorting as well as the content.
std::vector<std::string> ids(const std::vector<FightSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// A history folder holding two good fights and every kind of bad entry.
struct BadFolder {
  // Must stay above dir, which is initialised from it.
  qxtest::TempDir tmp;
  fs::path dir = tmp / "history";
  BadFolder() {
    fs::create_directories(dir);
    put(dir, "good.json", fight("good", 200));
    put(dir, "other.json", fight("other", 100));
    put(tmp.path(), "outside.json", fight("outside", 300));
    // Opening a FIFO for reading normally blocks until a writer appears, so a store that simply
    // opened every entry would hang here.
    EXPECT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    qxtest::write_file(dir / "huge.json", "");
    // 6 << 30 is 6442450944 bytes, far over the limit of 67108864. The size is set without writing
    // any data.
    fs::resize_file(dir / "huge.json", std::uint64_t{6} << 30);
    // Reading /dev/zero never reaches an end, so following this link would not finish.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    // The target is a well-formed fight, so the entry is refused for being a link and not for its
    // content.
    fs::create_symlink(tmp / "outside.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    put(dir, "x.json", fight("good", 9000));  // another fight's id under its own name
  }
};

TEST(HistoryFolderEntries, OddEntriesAreSkippedAndLoggedOnce) {
  BadFolder f;
  logging::LogCapture logs;
  FightHistory h(f.tmp.path());
  // Latest start first: 200, then 100. Had x.json been accepted, its start of 9000 would put it at
  // the top.
  EXPECT_EQ(ids(h.list_fights()), (std::vector<std::string>{"good", "other"}));

  const std::pair<const char*, const char*> skipped[] = {
      {"fifo.json", "not a regular file"},
      {"huge.json", "larger than 67108864 bytes"},
      {"zero.json", "a symbolic link"},
      {"link.json", "a symbolic link"},
      {"folder.json", "not a regular file"},
      {"x.json", "it holds the fight \"good\", not \"x\""},
  };
  for (const auto& [name, why] : skipped)
    EXPECT_TRUE(logs.contains(Level::Debug, "Skipped history file " + (f.dir / name).string() + ": " + why)) << name;

  // The folder changes, so the list reads it again, but each bad file is told once.
  put(f.dir, "new.json", fight("new", 50));
  EXPECT_EQ(ids(h.list_fights()), (std::vector<std::string>{"good", "other", "new"}));
  // Six lines in total after two reads of the folder, so the second read logged none of the bad
  // files again.
  EXPECT_EQ(logs.count_prefix(Level::Debug, "Skipped history file"), std::size(skipped));
  EXPECT_EQ(h.scan_count(), 2u);
}

// The prefix of the error tells the stage: a wrong kind or size fails as a read error, before the
// content matters, while a file with another fight's id is read first and fails as a parse error.
TEST(HistoryFolderEntries, LoadAndDeleteKeepToTheFileOfTheId) {
  BadFolder f;
  FightHistory h(f.tmp.path());
  const std::pair<std::string, const char*> loads[] = {
      {"x", "Parse error: it holds the fight \"good\", not \"x\""},
      {"fifo", "Read error: not a regular file"},
      {"huge", "Read error: larger than 67108864 bytes"},
      {"link", "Read error: a symbolic link"},
      {"folder", "Read error: not a regular file"},
  };
  for (const auto& [id, expected] : loads) {
    const auto r = h.load_fight(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), expected) << id;
  }
  EXPECT_EQ(h.load_fight("good")->start_time_ms, 200);

  // Deleting goes by file name and fails on a folder, leaving it in place.
  const auto removed_folder = h.delete_fight("folder");
  ASSERT_FALSE(removed_folder);
  EXPECT_EQ(removed_folder.error(), "Delete error: Is a directory");
  EXPECT_TRUE(fs::is_directory(f.dir / "folder.json"));
  ASSERT_TRUE(h.delete_fight("link"));
  EXPECT_TRUE(fs::exists(f.tmp / "outside.json")) << "deleting a link removes the link only";
  ASSERT_TRUE(h.delete_fight("good"));
  // x.json also holds the id "good", but only the file named after the id is removed.
  EXPECT_TRUE(fs::exists(f.dir / "x.json"));
}

TEST(HistoryFolderEntries, PruningReadsNoOddEntry) {
  BadFolder f;
  // Starts run from 1000 to 1499, all later than those of good and other.
  for (int i = 0; i < 500; ++i) put(f.dir, "f" + std::to_string(i) + ".json", fight("f" + std::to_string(i), 1000 + i));
  FightHistory h(f.tmp.path());
  // Saving sets off the pruning. The limit is 500, so the starts 100, 200, 1000 and 1001 go, while
  // x.json stays because of its start of 9000.
  ASSERT_TRUE(h.save_fight(fight("last", 5000)));
  // 504 readable fights (x.json reads as a summary): the four oldest starts go.
  for (const char* gone : {"other.json", "good.json", "f0.json", "f1.json"})
    EXPECT_FALSE(fs::exists(f.dir / gone)) << gone;
  EXPECT_TRUE(fs::exists(f.dir / "x.json"));
  // symlink_status looks at the link itself. A plain exists would follow zero.json and link.json
  // and say nothing about whether the links are still there.
  for (const char* odd : {"fifo.json", "huge.json", "zero.json", "link.json", "folder.json"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(f.dir / odd))) << odd;
}

// The store can still be constructed on such a folder; it is the save that fails, and nothing may
// appear in the link's target.
TEST(HistoryFolderEntries, ALinkInPlaceOfTheFolderIsNotWrittenThrough) {
  qxtest::TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", tmp / "history");
  FightHistory h(tmp.path());
  const auto r = h.save_fight(fight("f1", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Write error: " + (tmp / "history").string() + ": a symbolic link, not a folder");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(HistoryFolderEntries, TemporaryFilesOfAKilledSaveGoAtTheNextStart) {
  qxtest::TempDir tmp;
  const fs::path dir = tmp / "history";
  fs::create_directories(dir);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"f1.json.999999999.0.tmp", "f1.json.999999999.1.tmp", "f2.json.999999998.7.tmp"}) {
    qxtest::write_file(dir / name, "{\"id\":");
    fs::last_write_time(dir / name, old);
  }
  // Has the same age and the same ending as the others but not their name pattern, so neither of
  // those two alone may decide what is removed.
  qxtest::write_file(dir / "keep.tmp", "not ours");
  fs::last_write_time(dir / "keep.tmp", old);
  // No method is called on the store, so the cleaning has to happen in its constructor.
  FightHistory h(tmp.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.tmp"});
}

}  // namespace
}  // namespace quorrix
