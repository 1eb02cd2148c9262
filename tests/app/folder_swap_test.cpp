// The stores' writes while their folder is swapped for a link to an outside
// folder, again and again: a write lands in the real folder or fails, never
// outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/data_file.hpp"
#include "history/fight_history.hpp"
#include "share/slice_store.hpp"
#include "support/app_under_test.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Exchanges `folder` with a link to `outside` until stopped.
class FolderSwapper {
 public:
  // The link sits beside the folder, which keeps both on one file system, as a rename requires.
  // Both must exist before the thread starts, since RENAME_EXCHANGE fails when either is missing.
  // The exchange is atomic, so a writer finds the folder or the link, with no gap between them.
  FolderSwapper(const fs::path& folder, const fs::path& outside) : folder_(folder), link_(folder.string() + "-link") {
    fs::create_directories(folder_);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, link_);
    thread_ = std::thread([this] {
      while (!stop_) ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    });
  }
  // The flag is set before the join, or the loop would not end; the join comes before the paths
  // the thread reads are destroyed.
  ~FolderSwapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  fs::path folder_, link_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each number gives its own id, so the writes go to separate records.
quorrix::FightRecord fight(int i) {
  quorrix::FightRecord r;
  r.id = "f" + std::to_string(i);
  r.boss_name = "Boss";
  r.start_time_ms = 1000 + i;
  r.duration_ms = 30000;
  return r;
}

TEST(FolderSwap, WritesNeverLandInTheFolderALinkLeadsTo) {
  qxtest::AppUnderTest app;
  const fs::path data = app.data_dir();
  quorrix::FightHistory history(data);
  struct Case {
    const char* folder;
    std::function<void(int)> write;
  };
  // Results are dropped on purpose: a write that meets the link may fail, and only where files
  // land is judged.
  const Case cases[] = {
      {"history", [&](int i) { (void)history.save_fight(fight(i)); }},
      {"slices", [&](int i) { quorrix::update_slice_meta(data, "f" + std::to_string(i), i); }},
      {"icon_cache",
       [&](int i) { (void)app.call("write_cached_icon", {{"key", "i" + std::to_string(i)}, {"data", "AAAA"}}); }},
  };
  qxtest::TempDir outside_root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path outside = outside_root / c.folder;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    {
      // The inner block ends the swapping before the outside folder is checked.
      FolderSwapper swapper(data / c.folder, outside);
      for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < until; ++i) c.write(i);
    }
    EXPECT_TRUE(fs::is_empty(outside)) << std::distance(fs::directory_iterator(outside), {}) << " files outside";
  }
}

// The folder opened once keeps every write, whatever its path leads to afterwards.
TEST(FolderSwap, AnOpenedFolderWritesWhereItWasOpened) {
  qxtest::TempDir dir;
  fs::create_directories(dir / "store");
  fs::create_directories(dir / "outside");
  auto folder = quorrix::OpenedFolder::open(dir / "store");
  ASSERT_TRUE(folder);
  // From here the old path leads outside, while the opened folder lives on under the name "moved".
  fs::rename(dir / "store", dir / "moved");
  fs::create_directory_symlink(dir / "outside", dir / "store");
  ASSERT_TRUE(folder->write_file("a.json", std::string_view("{}")));
  // The file arrives in the renamed folder, so the write went through the opened folder and did
  // not look its path up again.
  EXPECT_EQ(qxtest::read_file(dir / "moved" / "a.json"), "{}");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

}  // namespace
