// The game data readers take a regular file of a bounded size only: the folder
// is searched in places the user controls, and a FIFO there must not hold up
// the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "gamedata/abnormal_catalog.hpp"
#include "gamedata/dot_skills.hpp"
#include "gamedata/game_data_file.hpp"
#include "gamedata/lookup.hpp"
#include "support/temp_dir.hpp"

namespace quorrix {
namespace {

namespace fs = std::filesystem;

struct Reader {
  const char* file;     // in the game data folder
  const char* content;  // a valid file of its kind
  std::function<bool(const fs::path&)> loads;
};

const Reader kReaders[] = {
    {"dot_skill_ids.json", "[7]", [](const fs::path& dir) { return read_dot_ids(dir).has_value(); }},
    {"abnormals.json", R"({"abnormals": {"7": {"stacks": 2}}})",
     [](const fs::path& dir) {
       auto catalog = read_abnormal_catalog_file(dir.string());
       return catalog && catalog->contains(7);
     }},
    {"i18n/skills/en.json", R"({"7": "Strike"})",
     [](const fs::path& dir) {
       SkillNameTable skills;
       NpcTable npcs;
       load_i18n(skills, npcs, dir, "en");
       return skill_name(skills, 7) == "Strike";
     }},
};

// Runs the reader on its own thread; a reader stuck on a FIFO is let go by
// opening the FIFO's other end, and counts as a failure.
bool loads_without_waiting(const Reader& r, const fs::path& dir) {
  std::packaged_task<bool()> task([&] { return r.loads(dir); });
  auto result = task.get_future();
  std::thread worker(std::move(task));
  const bool finished = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) ::close(::open((dir / r.file).c_str(), O_WRONLY | O_NONBLOCK));
  worker.join();
  EXPECT_TRUE(finished) << "the reader waited on " << r.file;
  return finished && result.get();
}

TEST(GameDataFile, OnlyARegularFileOfABoundedSizeIsRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const Reader& r)> place;
    bool loads;
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& f, const Reader& r) { qxtest::write_file(f, r.content); }, true},
      {"a link to one (the user's layout)",
       [](const fs::path& f, const Reader& r) {
         qxtest::write_file(f.string() + ".real", r.content);
         fs::create_symlink(f.string() + ".real", f);
       },
       true},
      {"a FIFO", [](const fs::path& f, const Reader&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
      // Valid JSON all the same: white space follows the value.
      {"a file past the cap",
       [](const fs::path& f, const Reader& r) {
         std::string text = r.content;
         text.resize(kMaxGameDataFileBytes + 1, ' ');
         qxtest::write_file(f, text);
       },
       false},
  };
  for (const auto& r : kReaders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(r.file) + ": " + c.what);
      qxtest::TempDir dir;
      fs::create_directories((dir / r.file).parent_path());
      c.place(dir / r.file, r);
      EXPECT_EQ(loads_without_waiting(r, dir.path()), c.loads);
    }
  }
}

}  // namespace
}  // namespace quorrix
