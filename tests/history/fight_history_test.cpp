/*
 * Runs the fight history against real folders: one JSON file per fight, named after its id, in the
 * folder "history" under a temporary directory. Records go in through the store or are written
 * behind its back, and the tests then look at the files, the returned errors, the captured log
 * lines and the counters of scans and files read. Those counters show that the list comes from a
 * cache until the folder's stamp moves. The later tests cover pruning to 500 fights and folders
 * holding links, FIFOs, huge files or leftovers of a killed save.
 */
#include "history/fight_history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <type_traits>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "support/temp_dir.hpp"

namespace quorrix {
namespace {

namespace fs = std::filesystem;
using logging::Level;

// Builds a record whose id and start time are the caller's and whose other values are fixed. Two
// such records therefore differ just where a test wants them to, and the start time decides their
// place in lists and in pruning.
FightRecord fight(std::string id, std::int64_t start) {
  FightRecord r;
  r.id = std::move(id);
  r.boss_name = "Boss";
  r.target_id = 77;
  r.start_time_ms = start;
  r.duration_ms = 30000;
  r.jobs = {"검성"};
  return r;
}

// Writes a history file directly, as an earlier run would have left it.
void put(const fs::path& dir, const FightRecord& r) { qxtest::write_file(dir / (r.id + ".json"), r.to_json_pretty()); }
// Takes the file name apart from the record, so that a file can hold a fight whose id is not its
// name.
void put_as(const fs::path& dir, const std::string& name, const FightRecord& r) {
  qxtest::write_file(dir / name, r.to_json_pretty());
}

// Sorted, since a folder is listed in no set order. Any leftover file beside the expected ones
// shows up in the result as well.
std::vector<std::string> stems(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of the list, because the tests compare that order too.
std::vector<std::string> ids(const std::vector<FightSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

TEST(FightId, Validation) {
  const std::pair<std::string, const char*> cases[] = {
      {"", R"(Invalid fight id: "")"},
      {"a/b", R"(Invalid fight id: "a/b")"},
      {"a\\b", R"(Invalid fight id: "a\\b")"},
      {"c:x", R"(Invalid fight id: "c:x")"},
      {std::string("a\0b", 3), R"(Invalid fight id: "a\0b")"},
      {"a..b", R"(Invalid fight id: "a..b")"},
      {"..", R"(Invalid fight id: "..")"},
      {"q\"\t\r\n\x01/", R"(Invalid fight id: "q\"\t\r\n\u{1}/")"},
      {"\xc2\xa0/", R"(Invalid fight id: "\u{a0}/")"},
      {"오크/", "Invalid fight id: \"오크/\""},
      {"a.b", nullptr},
      {".", nullptr},
      {" spaced id ", nullptr},
      {"1765800000000_77", nullptr},
      {"오크", nullptr},
  };
  for (const auto& [id, expected] : cases) {
    const auto r = validate_fight_id(id);
    if (expected) {
      ASSERT_FALSE(r) << id;
      EXPECT_EQ(r.error(), expected);
    } else {
      EXPECT_TRUE(r) << id;
    }
  }
  // The extension is put after the whole id as it stands, and an id that would leave the folder
  // gives an error instead of a path.
  EXPECT_EQ(fight_file_path("/h", "x", ".qxes.gz").value(), fs::path("/h/x.qxes.gz"));
  EXPECT_FALSE(fight_file_path("/h", "../x", ".json"));
}

TEST(FightHistoryStore, SaveLoadDelete) {
  qxtest::TempDir tmp;
  logging::LogCapture logs;
  FightHistory h(tmp.path());
  const fs::path file = tmp / "history" / "f1.json";
  FightRecord r = fight("f1", 1000);
  // Gives buffs a default-built value instead of leaving it unset, so the comparison after loading
  // covers that state too.
  r.buffs.emplace();

  ASSERT_TRUE(h.save_fight(r));
  EXPECT_EQ(qxtest::read_file(file), r.to_json_pretty());
  EXPECT_TRUE(logs.contains(Level::Info, "Fight saved: \"f1\""));
  // The folder is open to its owner alone (0700), and so is the file (0600).
  EXPECT_EQ(fs::status(tmp / "history").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(h.load_fight("f1"), r);

  // Saving under an id that is already stored replaces the file. The listing after it also shows
  // that no temporary file stays behind.
  r.boss_name = "Renamed";
  ASSERT_TRUE(h.save_fight(r));
  EXPECT_EQ(stems(tmp / "history"), std::vector<std::string>{"f1"});
  EXPECT_EQ(h.load_fight("f1")->boss_name, "Renamed");

  // A single dot is a valid id: with the extension it becomes the file name "..json", which stays
  // inside the folder.
  ASSERT_TRUE(h.save_fight(fight(".", 5)));
  EXPECT_TRUE(fs::exists(tmp / "history" / "..json"));
  EXPECT_EQ(h.load_fight(".")->start_time_ms, 5);

  ASSERT_TRUE(h.delete_fight("f1"));
  EXPECT_TRUE(logs.contains(Level::Info, "Fight deleted: \"f1\""));
  EXPECT_FALSE(fs::exists(file));

  // The calls run in the order written, while this array is built and before the loop starts. f1
  // was deleted above, so both deleting and loading it find no file. The load result is turned
  // into a Result<void> so that the rows share one type.
  const std::pair<Result<void>, const char*> failures[] = {
      {h.delete_fight("f1"), "Delete error: No such file or directory"},
      {h.load_fight("f1").has_value() ? Result<void>{} : Err(h.load_fight("f1").error()),
       "Read error: No such file or directory"},
      {h.save_fight(fight("a/b", 1)), R"(Invalid fight id: "a/b")"},
      {h.delete_fight(""), R"(Invalid fight id: "")"},
  };
  for (const auto& [result, expected] : failures) {
    ASSERT_FALSE(result) << expected;
    EXPECT_EQ(result.error(), expected);
  }
  EXPECT_EQ(h.load_fight("..").error(), R"(Invalid fight id: "..")");
}

TEST(FightHistoryStore, LoadRejectsWhatIsNotOneRecord) {
  qxtest::TempDir tmp;
  FightHistory h(tmp.path());
  const std::string good = fight("x", 1).to_json_pretty();
  const std::pair<std::string, const char*> cases[] = {
      {good + "\r\n\t ", nullptr},
      {good + "x", "Parse error: trailing characters at line 28 column 2"},
      {"{\"id\":\"x\"}", "Parse error: missing field `bossName` at line 1 column 10"},
      {"\"\xff\"", "Read error: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, expected] : cases) {
    qxtest::write_file(tmp / "history" / "x.json", text);
    const auto r = h.load_fight("x");
    if (!expected) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), expected);
    }
  }
}

TEST(FightHistoryList, NewestFirstFromFileContents) {
  qxtest::TempDir tmp;
  FightHistory h(tmp.path());
  const fs::path dir = tmp / "history";
  // Stored as outer.json though its id is "inner", so it is missing from the list below.
  FightRecord renamed = fight("inner", 300);
  qxtest::write_file(dir / "outer.json", renamed.to_json_pretty());
  put(dir, fight("old", 100));
  put(dir, fight("tie1", 200));
  put(dir, fight("tie2", 200));
  FightRecord no_details = fight("summary-only", 400);
  std::string text = no_details.to_json_pretty();
  // Eight characters are replaced, the opening quote and the word, so the closing quote stays and
  // the JSON is still valid. The record now lacks its details member, and the list leaves it out
  // although its start time of 400 would put it first.
  text.replace(text.find("\"details\""), 8, "\"detailz");
  qxtest::write_file(dir / "summary-only.json", text);
  qxtest::write_file(dir / "broken.json", "{");
  // The extension must match in lower case. This file and the next carry the newest start time,
  // 900, so either would head the list if it were taken.
  qxtest::write_file(dir / "upper.JSON", fight("upper", 900).to_json_pretty());
  // A name that is nothing but ".json" has no extension for std::filesystem: its stem is the whole
  // name.
  qxtest::write_file(dir / ".json", fight("dot", 900).to_json_pretty());

  // Equal start times keep the order in which the folder listing yields them.
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(dir)) listing.push_back(e.path().stem().string());
  // The expected order of the two ties is taken from the folder itself, as it can differ between
  // file systems.
  const bool tie1_first = std::find(listing.begin(), listing.end(), "tie1") < std::find(listing.begin(), listing.end(), "tie2");

  // A file whose stored id is not its name is left out: its listed id would
  // load nothing, and a delete by it would remove another fight's file.
  const auto list = h.list_fights();
  EXPECT_EQ(ids(list), (std::vector<std::string>{tie1_first ? "tie1" : "tie2", tie1_first ? "tie2" : "tie1", "old"}));
  EXPECT_FALSE(list[0].is_live);
  // The records built by fight() have no actors, so no member classes can be derived, even though
  // jobs holds one.
  EXPECT_EQ(list[0].member_jobs, std::vector<std::string>{});
  // The id "inner" points to inner.json, which does not exist; the name "outer" finds a file, but
  // its stored id gives it away.
  EXPECT_EQ(h.load_fight("inner").error(), "Read error: No such file or directory");
  EXPECT_EQ(h.load_fight("outer").error(), "Parse error: it holds the fight \"inner\", not \"outer\"");
}

// Each summary field of a listed fight is its file's own: every field set apart
// from its default and from the others, read through the list and through the
// summary reader that pruning uses.
TEST(FightHistoryList, EverySummaryFieldComesFromTheFile) {
  qxtest::TempDir tmp;
  FightHistory h(tmp.path());
  FightRecord r = fight("every_field", 1'700'000'000'000);
  r.boss_name = "Warden";
  r.target_id = 4242;
  r.duration_ms = 95'000;
  r.total_damage = 1'234'567;
  r.jobs = {"궁성", "검성"};
  r.job_ids = {14, 11};
  r.is_train = true;
  r.app_version = "0.9.1";
  r.mob_code = 2'000'002;
  r.dungeon_id = 310;
  DetailsActorSummary bow, sword;
  // The actors are added with the bow first, so the sorted member classes checked at the end
  // cannot come out right by insertion order.
  bow.actor_id = 1, bow.job = "궁성", bow.dbid = 7;
  sword.actor_id = 2, sword.job = "검성", sword.dbid = 8;
  r.actors = {bow, sword};
  put(tmp / "history", r);

  const auto list = h.list_fights();
  ASSERT_EQ(list.size(), 1u);
  // Reads the complete record through the summary reader, which has to pass over the members it
  // does not know.
  auto summary = FightSummary::from_json(r.to_json_pretty());
  ASSERT_TRUE(summary) << summary.error();
  // Writes the listed summary as JSON and reads it again, so a field lost on that way shows up
  // apart from one lost in listing.
  auto listed_text = FightSummary::from_json(list[0].to_json());
  ASSERT_TRUE(listed_text) << listed_text.error();
  // Turns a field of any of the types used here into text, so that one table can hold them
  // together. A bool counts as arithmetic and gives "1" or "0"; a list gives its elements with a
  // comma after each, so {14, 11} becomes "14,11,".
  const auto text = [](const auto& v) -> std::string {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string>) {
      return v;
    } else if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(v);
    } else {
      std::string out;
      for (const auto& x : v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) out += x + ",";
        else out += std::to_string(x) + ",";
      }
      return out;
    }
  };
  struct Field {
    const char* name;
    std::function<std::string(const FightSummary&)> of;
    std::string want;
  };
  const Field fields[] = {
      {"id", [&](const FightSummary& s) { return text(s.id); }, "every_field"},
      {"bossName", [&](const FightSummary& s) { return text(s.boss_name); }, "Warden"},
      {"targetId", [&](const FightSummary& s) { return text(s.target_id); }, "4242"},
      {"startTimeMs", [&](const FightSummary& s) { return text(s.start_time_ms); }, "1700000000000"},
      {"durationMs", [&](const FightSummary& s) { return text(s.duration_ms); }, "95000"},
      {"totalDamage", [&](const FightSummary& s) { return text(s.total_damage); }, "1234567"},
      {"jobs", [&](const FightSummary& s) { return text(s.jobs); }, "궁성,검성,"},
      {"jobIds", [&](const FightSummary& s) { return text(s.job_ids); }, "14,11,"},
      {"isTrain", [&](const FightSummary& s) { return text(s.is_train); }, "1"},
      {"isLive", [&](const FightSummary& s) { return text(s.is_live); }, "0"},
      {"appVersion", [&](const FightSummary& s) { return text(s.app_version); }, "0.9.1"},
      {"mobCode", [&](const FightSummary& s) { return text(s.mob_code); }, "2000002"},
      {"dungeonId", [&](const FightSummary& s) { return text(s.dungeon_id); }, "310"},
  };
  // Three sources are checked against the same wanted text: the list, the list's own JSON, and the
  // file read as a summary. The field's name in the message tells which one failed.
  for (const auto& f : fields) {
    EXPECT_EQ(f.of(list[0]), f.want) << f.name << " in the list";
    EXPECT_EQ(f.of(*listed_text), f.want) << f.name << " in the list's text";
    EXPECT_EQ(f.of(*summary), f.want) << f.name << " read from the file as a summary";
  }
  // The members' classes come from the record's actors, sorted; a file has none of its own.
  EXPECT_EQ(list[0].member_jobs, (std::vector<std::string>{"검성", "궁성"}));
  // The derived classes are part of the list's JSON and survive being read back.
  EXPECT_EQ(listed_text->member_jobs, list[0].member_jobs);
}

TEST(FightHistoryList, CacheIsKeptWhileTheStampHolds) {
  qxtest::TempDir tmp;
  FightHistory h(tmp.path());
  const fs::path dir = tmp / "history";
  // Takes away the still empty folder, so that the first lists run against a folder that does not
  // exist.
  fs::remove(dir);
  EXPECT_EQ(history_dir_stamp(dir), HistoryStamp{});
  EXPECT_TRUE(h.list_fights().empty());
  EXPECT_TRUE(h.list_fights().empty());
  // An empty result is cached like any other: the second call finds the same stamp and does not
  // scan.
  EXPECT_EQ(h.scan_count(), 1u);

  fs::create_directory(dir);
  qxtest::write_file(dir / "notes.txt", "not a fight");
  h.list_fights();
  EXPECT_EQ(h.scan_count(), 1u) << "a file without the json extension leaves the stamp alone";

  ASSERT_TRUE(h.save_fight(fight("a", 1)));
  // The save moved the stamp, so this call scans; the two calls after it are answered from the
  // cache.
  EXPECT_EQ(ids(h.list_fights()), std::vector<std::string>{"a"});
  EXPECT_EQ(h.scan_count(), 2u);
  h.list_fights();
  h.list_fights();
  EXPECT_EQ(h.scan_count(), 2u);

  put(dir, fight("b", 2));  // written behind the store's back
  EXPECT_EQ(ids(h.list_fights()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(h.scan_count(), 3u);
  const auto stamp = history_dir_stamp(dir);
  // The stamp counts the two fights but not notes.txt.
  EXPECT_EQ(stamp.count, 2u);
  EXPECT_TRUE(stamp.newest.has_value());

  // Dropping the cache forces a scan although the stamp is unchanged.
  h.invalidate_summary_cache();
  h.list_fights();
  EXPECT_EQ(h.scan_count(), 4u);
  ASSERT_TRUE(h.delete_fight("b"));
  EXPECT_EQ(ids(h.list_fights()), std::vector<std::string>{"a"});
  EXPECT_EQ(h.scan_count(), 5u);
}

// A scan reads again only the files whose name, size, write time or inode
// moved; the list is always the one a fresh store would build.
TEST(FightHistoryList, AScanReadsOnlyTheFilesThatChanged) {
  qxtest::TempDir tmp;
  FightHistory h(tmp.path());
  const fs::path dir = h.folder();
  // f0 to f4 start at 100 to 104, which fixes the order checked at the end of the test.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(h.save_fight(fight("f" + std::to_string(i), 100 + i)));
  h.list_fights();
  ASSERT_EQ(h.files_read(), 5u);
  // f4 written again in place with another boss name, its write time as it was.
  const auto rewrite_f4_keeping_its_time = [&](const char* boss) {
    // Truncating and writing keeps the inode, unlike a rename over the file. The time is put back
    // last, since the writing itself moves it.
    const fs::path file = dir / "f4.json";
    const auto time = fs::last_write_time(file);
    auto r = fight("f4", 104);
    r.boss_name = boss;
    std::ofstream(file, std::ios::trunc) << r.to_json_pretty();
    fs::last_write_time(file, time);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    // How many files the next list call has to read after the change.
    std::uint64_t read;
  };
  // The rows run in order on one folder and one store, and each starts from what the earlier ones
  // left. Moving or dropping a row changes the counts of later rows and the final list.
  const Case cases[] = {
      {"one new fight saved", [&] { ASSERT_TRUE(h.save_fight(fight("new", 50))); }, 1},
      {"the cache dropped, no file changed", [&] { h.invalidate_summary_cache(); }, 0},
      {"a file rewritten behind the store's back",
       [&] {
         auto r = fight("f1", 101);
         r.boss_name = "Other boss";
         put(dir, r);
       },
       1},
      {"a file removed", [&] { fs::remove(dir / "f2.json"); }, 0},
      {"a file grown by white space at its end",
       [&] {
         // One byte more changes the size, so the file is read again although the record in it
         // means the same.
         std::ofstream(dir / "f3.json", std::ios::app) << "\n";
         h.invalidate_summary_cache();
       },
       1},
      // The write time alone does not tell: it may stand still across a change.
      {"a file rewritten in place to another size, its write time put back",
       [&] {
         rewrite_f4_keeping_its_time("Another boss");
         h.invalidate_summary_cache();
       },
       1},
      // The folder's stamp alone, the cache kept: the size tells.
      {"a file rewritten in place to another size, its write time put back, the cache kept",
       [&] { rewrite_f4_keeping_its_time("Yet another boss"); },
       1},
      // Size, write time and inode all as before: only the change time, which
      // moves a clock tick (at most 10 ms) later, tells.
      {"a file rewritten in place to its own size, its write time put back, the cache kept",
       [&] {
         // Taken before the rewrite to prove that the new boss name, one letter different, leaves
         // the size as it was. Without that, the row would pass on the size alone and say nothing
         // about the change time.
         const auto size = fs::file_size(dir / "f4.json");
         // Waits longer than a clock tick of 10 ms, so the change time of the rewrite cannot equal
         // the one seen by the last scan.
         std::this_thread::sleep_for(std::chrono::milliseconds(25));
         rewrite_f4_keeping_its_time("Yet another bose");
         ASSERT_EQ(fs::file_size(dir / "f4.json"), size);
       },
       1},
      {"a file swapped for another of its size and write time",
       [&] {
         const fs::path file = dir / "f0.json";
         const auto time = fs::last_write_time(file);
         const auto size = fs::file_size(file);
         auto r = fight("f0", 100);
         r.boss_name = "Bose";
         // Written under a name without the json extension and then renamed over f0.json. "Bose"
         // is as long as "Boss" and the write time is copied, so the inode is what differs among
         // name, size, write time and inode.
         put_as(dir, "f0.new", r);
         fs::last_write_time(dir / "f0.new", time);
         ASSERT_EQ(fs::file_size(dir / "f0.new"), size);
         fs::rename(dir / "f0.new", file);
         h.invalidate_summary_cache();
       },
       1},
      {"a broken file, then a fight saved", [&] {
         // Both the broken file and the new fight are read, which makes two. The next row expects
         // one, so a file that failed to parse is remembered as well.
         qxtest::write_file(dir / "broken.json", "{");
         ASSERT_TRUE(h.save_fight(fight("later", 60)));
       },
       2},
      {"the broken file is not read again", [&] { ASSERT_TRUE(h.save_fight(fight("last", 70))); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter runs on across the rows, so each row compares the growth and not the total.
    const std::uint64_t before = h.files_read();
    c.change();
    const auto list = h.list_fights();
    EXPECT_EQ(h.files_read() - before, c.read);
    // A store without any cache reads the whole folder, so an entry wrongly kept by the old store
    // would make the two lists differ.
    FightHistory fresh(tmp.path());
    EXPECT_EQ(list, fresh.list_fights());
  }
  // Start times from 104 down to 50; f2 was removed, and the broken file never enters the list.
  EXPECT_EQ(ids(h.list_fights()), (std::vector<std::string>{"f4", "f3", "f1", "f0", "last", "later", "new"}));
}

// Gives each pruning test a folder, a store on it and a log capture. The order of the members
// matters: the store takes the path of tmp_, so tmp_ has to be built before it and outlive it.
class FightHistoryPrune : public ::testing::Test {
 protected:
  // `n` fights f000.. starting at 1000, 1001, ...
  void fill(int n) {
    // Writes the files directly instead of saving them, so no pruning runs while the folder is
    // being filled. The padded number keeps the names of equal length, f000 to f499 for 500
    // fights.
    for (int i = 0; i < n; ++i) put(dir(), fight(fmt::format("f{:03}", i), 1000 + i));
  }
  fs::path dir() const { return tmp_ / "history"; }
  // Counts each entry of the folder, whether or not it is a readable fight.
  std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir()), {})); }

  qxtest::TempDir tmp_;
  FightHistory history_{tmp_.path()};
  logging::LogCapture logs_;
};

TEST_F(FightHistoryPrune, TheOldestStartGoesWhateverItsSaveTime) {
  // The save brings the folder to 501 fights, one over the limit, so one goes: f000 with the start
  // time 1000.
  fill(500);
  ASSERT_TRUE(history_.save_fight(fight("new", 5000)));
  EXPECT_EQ(files(), 500u);
  EXPECT_FALSE(fs::exists(dir() / "f000.json"));
  EXPECT_TRUE(logs_.contains(Level::Info, "Pruned old fight " + quote_text((dir() / "f000.json").string())));

  // Saving succeeds even though the new fight, with the start time 1, is the one pruned right
  // after it. A caller cannot take success as proof that the file is still there.
  ASSERT_TRUE(history_.save_fight(fight("older", 1)));
  EXPECT_EQ(files(), 500u);
  EXPECT_FALSE(fs::exists(dir() / "older.json")) << "the new fight itself is the oldest";
  EXPECT_TRUE(fs::exists(dir() / "f001.json"));
}

TEST_F(FightHistoryPrune, FiveHundredFilesAreLeftAlone) {
  fill(499);
  // 499 and one make exactly 500, which is still within the limit, so even the very old start time
  // 1 is kept.
  ASSERT_TRUE(history_.save_fight(fight("new", 1)));
  EXPECT_EQ(files(), 500u);
  EXPECT_EQ(logs_.count_prefix(Level::Info, "Pruned old fight"), 0u);
}

TEST_F(FightHistoryPrune, UnreadableFilesCountButAreNeverPruned) {
  fill(499);
  // The text is cut off before its closing brace. Its start time would make it the oldest, but it
  // cannot be read and so is no candidate.
  qxtest::write_file(dir() / "broken.json", "{\"startTimeMs\":1");
  ASSERT_TRUE(history_.save_fight(fight("new", 5000)));
  EXPECT_EQ(files(), 501u) << "only 500 readable fights, so nothing is pruned";

  // A file that reads as a summary but not as a record counts like any other.
  std::string text = fight("summary-only", 1).to_json_pretty();
  // Renames the member by another word of the same length, so the summary fields stay readable
  // while the record as a whole does not load.
  text.replace(text.find("\"details\""), 9, "\"ignored\"");
  qxtest::write_file(dir() / "summary-only.json", text);
  // There are now 502 readable fights: 499 filled ones, "new", "summary-only" and "newer". The two
  // oldest go, with the start times 1 and 1000, which leaves 500 and the broken file.
  ASSERT_TRUE(history_.save_fight(fight("newer", 6000)));
  EXPECT_EQ(files(), 501u);
  EXPECT_FALSE(fs::exists(dir() / "summary-only.json"));
  EXPECT_FALSE(fs::exists(dir() / "f000.json"));
  EXPECT_TRUE(fs::exists(dir() / "broken.json"));
}

TEST_F(FightHistoryPrune, TiesGoInListingOrder) {
  fill(498);
  put(dir(), fight("tieA", 1));
  put(dir(), fight("tieB", 1));
  // The name of the tied fight that the folder yields first, looked up before the save because
  // that one is expected to be gone afterwards.
  std::string first;
  for (const auto& e : fs::directory_iterator(dir())) {
    const auto stem = e.path().stem().string();
    if (stem == "tieA" || stem == "tieB") {
      first = stem;
      break;
    }
  }
  // 498 filled fights, two ties and the new one make 501, so just one of the two ties is pruned.
  ASSERT_TRUE(history_.save_fight(fight("new", 5000)));
  EXPECT_FALSE(fs::exists(dir() / (first + ".json")));
  EXPECT_TRUE(fs::exists(dir() / (first == "tieA" ? "tieB.json" : "tieA.json")));
  EXPECT_EQ(files(), 500u);
}

TEST(MemberJobs, RealMembersOnly) {
  const auto actor = [](const char* nickname, const char* job, std::uint64_t dbid) {
    return DetailsActorSummary{.actor_id = 1, .nickname = nickname, .job = job, .dbid = dbid};
  };
  struct Case {
    std::vector<DetailsActorSummary> actors;
    std::vector<std::string> expected;
  };
  // Once an actor has a dbid, as in the second row, those without one are left out, and its odd
  // nickname does not matter. With no dbid at all, the nickname "12#*" drops out while an empty
  // one stays, and so does an actor without a class. Two actors of one class give it twice.
  const Case cases[] = {
      {{actor("Zed", "치유성", 0), actor("12#*", "궁성", 0), actor("", "검성", 0), actor("NoClass", "", 0)}, {"검성", "치유성"}},
      {{actor("Zed", "치유성", 0), actor("12", "궁성", 9), actor("", "검성", 0)}, {"궁성"}},
      {{actor("A", "ab", 0), actor("B", "a", 0), actor("C", "ab", 0)}, {"a", "ab", "ab"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    FightRecord r;
    r.actors = c.actors;
    EXPECT_EQ(member_jobs(r), c.expected);
  }
}

// Entries of the folder that are not plain fight files: odd kinds, links, huge
// files, files under another fight's name.
// A history folder holding two good fights and every kind of bad entry.
struct BadFolder {
  // Declared before dir, which is built from it; it also removes the folder when the test ends.
  qxtest::TempDir tmp;
  fs::path dir = tmp / "history";
  BadFolder() {
    fs::create_directories(dir);
    put_as(dir, "good.json", fight("good", 200));
    put_as(dir, "other.json", fight("other", 100));
    put_as(tmp.path(), "outside.json", fight("outside", 300));
    // An EXPECT, as a fatal assertion returns from its function with a value and so cannot stand
    // in a constructor.
    EXPECT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    qxtest::write_file(dir / "huge.json", "");
    // Sets the length to 6 GiB without writing data, which takes hardly any disk space on a file
    // system with sparse files.
    fs::resize_file(dir / "huge.json", std::uint64_t{6} << 30);
    // The device never reaches an end, so a reader that followed this link would not come back.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink(tmp / "outside.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    put_as(dir, "x.json", fight("good", 9000));  // another fight's id under its own name
  }
};

TEST(HistoryFolderEntries, OddEntriesAreSkippedAndLoggedOnce) {
  BadFolder f;
  // In place before the store is built and the first scan runs, so no message about a skipped file
  // is missed.
  logging::LogCapture logs;
  FightHistory h(f.tmp.path());
  EXPECT_EQ(ids(h.list_fights()), (std::vector<std::string>{"good", "other"}));

  // The reason is part of the message: a link is named as a link whatever it points to, and a file
  // under the wrong name tells both ids.
  const std::pair<const char*, const char*> skipped[] = {
      {"fifo.json", "not a regular file"},
      {"huge.json", "larger than 67108864 bytes"},
      {"zero.json", "a symbolic link"},
      {"link.json", "a symbolic link"},
      {"folder.json", "not a regular file"},
      {"x.json", "it holds the fight \"good\", not \"x\""},
  };
  for (const auto& [name, why] : skipped)
    EXPECT_TRUE(logs.contains(Level::Debug, "Skipped history file " + quote_text((f.dir / name).string()) + ": " + why)) << name;

  // The folder changes, so the list reads it again, but each bad file is told once.
  put_as(f.dir, "new.json", fight("new", 50));
  EXPECT_EQ(ids(h.list_fights()), (std::vector<std::string>{"good", "other", "new"}));
  // The count is still six, one for each bad file, although the second scan met them again.
  EXPECT_EQ(logs.count_prefix(Level::Debug, "Skipped history file"), std::size(skipped));
  EXPECT_EQ(h.scan_count(), 2u);
}

TEST(HistoryFolderEntries, LoadAndDeleteKeepToTheFileOfTheId) {
  BadFolder f;
  FightHistory h(f.tmp.path());
  // Loading refuses the same entries as listing does, but tells the caller why. The wrong id in
  // x.json counts as a parse error, the other reasons as read errors.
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

  // Deleting takes files and links, not folders, so this entry stays even though its name fits the
  // id.
  const auto removed_folder = h.delete_fight("folder");
  ASSERT_FALSE(removed_folder);
  EXPECT_EQ(removed_folder.error(), "Delete error: Is a directory");
  EXPECT_TRUE(fs::is_directory(f.dir / "folder.json"));
  ASSERT_TRUE(h.delete_fight("link"));
  EXPECT_TRUE(fs::exists(f.tmp / "outside.json")) << "deleting a link removes the link only";
  // Deleting goes by the file name and not by the stored id, so x.json, which also holds the id
  // "good", is left alone.
  ASSERT_TRUE(h.delete_fight("good"));
  EXPECT_TRUE(fs::exists(f.dir / "x.json"));
}

TEST(HistoryFolderEntries, PruningReadsNoOddEntry) {
  BadFolder f;
  for (int i = 0; i < 500; ++i) put(f.dir, fight("f" + std::to_string(i), 1000 + i));
  FightHistory h(f.tmp.path());
  ASSERT_TRUE(h.save_fight(fight("last", 5000)));
  // 504 readable fights (x.json reads as a summary): the four oldest starts go.
  for (const char* gone : {"other.json", "good.json", "f0.json", "f1.json"})
    EXPECT_FALSE(fs::exists(f.dir / gone)) << gone;
  // It counts among the readable fights and stays because its start time of 9000 is the newest.
  EXPECT_TRUE(fs::exists(f.dir / "x.json"));
  // Looks at the entry itself; a plain exists() would follow the two links and report on their
  // targets.
  for (const char* odd : {"fifo.json", "huge.json", "zero.json", "link.json", "folder.json"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(f.dir / odd))) << odd;
}

TEST(HistoryFolderEntries, ALinkInPlaceOfTheFolderIsNotWrittenThrough) {
  qxtest::TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  // The link is there before the store is built, so the constructor meets it as well as the save.
  fs::create_symlink(tmp / "elsewhere", tmp / "history");
  FightHistory h(tmp.path());
  const auto r = h.save_fight(fight("f1", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Write error: " + (tmp / "history").string() + ": a symbolic link, not a folder");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(FightHistoryStore, ARecordTooLargeToReadBackIsRefusedAndTheStoredOneKept) {
  qxtest::TempDir tmp;
  FightHistory h(tmp.path());
  ASSERT_TRUE(h.save_fight(fight("big", 1000)));
  // The name alone takes the file past the cap that list and load read.
  FightRecord big = fight("big", 2000);
  // The refusal has to come before the stored file is touched: the start time 1000 still loads
  // afterwards, and the folder holds no second file.
  big.boss_name.assign(kMaxFightFileBytes, 'x');
  const auto saved = h.save_fight(big);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Write error: the record is ")) << saved.error();
  EXPECT_EQ(h.load_fight("big")->start_time_ms, 1000);
  EXPECT_EQ(ids(h.list_fights()), std::vector<std::string>{"big"});
  EXPECT_EQ(stems(tmp / "history"), std::vector<std::string>{"big"});

  // Just under the cap is still a record the history reads.
  FightRecord fits = fight("big", 3000);
  // What the file takes up apart from the name. A name of "y" needs no escaping, so each letter
  // adds one byte and the file comes out at kMaxFightFileBytes, the largest size still accepted.
  const std::size_t rest = fits.to_json_pretty().size() - fits.boss_name.size();
  fits.boss_name.assign(kMaxFightFileBytes - rest, 'y');
  ASSERT_TRUE(h.save_fight(fits));
  EXPECT_EQ(h.load_fight("big")->start_time_ms, 3000);
}

// Reads, lists and deletes refuse the link too, not only writes: the records
// at its target are neither shown nor removed.
TEST(HistoryFolderEntries, ALinkInPlaceOfTheFolderIsNeitherReadNorDeletedIn) {
  qxtest::TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  put(tmp / "elsewhere", fight("f1", 100));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  qxtest::write_file(tmp / "elsewhere" / "f1.json.999999999.0.tmp", "{");
  // Set after writing, which would otherwise leave the file with the present time. The name and
  // age match the leftovers that start-up removes from a real folder, so only the link protects
  // this one.
  fs::last_write_time(tmp / "elsewhere" / "f1.json.999999999.0.tmp", old);
  fs::create_symlink(tmp / "elsewhere", tmp / "history");
  // Building the store is what starts the tidying, so the leftover and the link have to be in
  // place by now.
  FightHistory h(tmp.path());
  const std::string refused = (tmp / "history").string() + ": a symbolic link, not a folder";

  // Listing, the stamp and the pruning keys have no error to return and act as if the folder were
  // empty; loading and deleting name the link in their errors.
  EXPECT_TRUE(h.list_fights().empty());
  EXPECT_EQ(history_dir_stamp(tmp / "history"), HistoryStamp{});
  EXPECT_TRUE(collect_prune_keys(tmp / "history").empty());
  const auto loaded = h.load_fight("f1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Read error: " + refused);
  const auto deleted = h.delete_fight("f1");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Delete error: " + refused);
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "f1.json"));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "f1.json.999999999.0.tmp")) << "start-up tidying keeps out too";
}

TEST(HistoryFolderEntries, TemporaryFilesOfAKilledSaveGoAtTheNextStart) {
  qxtest::TempDir tmp;
  const fs::path dir = tmp / "history";
  fs::create_directories(dir);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The names share the form of a fight file name, two numbers and "tmp". They differ in the fight
  // and in both numbers, so none of these parts may be tied to one value.
  for (const char* name : {"f1.json.999999999.0.tmp", "f1.json.999999999.1.tmp", "f2.json.999999998.7.tmp"}) {
    qxtest::write_file(dir / name, "{\"id\":");
    fs::last_write_time(dir / name, old);
  }
  // As old as the others and with the same last extension, but without the fight name and numbers,
  // so the tidying has to leave it.
  qxtest::write_file(dir / "keep.tmp", "not ours");
  fs::last_write_time(dir / "keep.tmp", old);
  // No save or list is needed: the leftovers are gone once the constructor returns.
  FightHistory h(tmp.path());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.tmp"});
}

}  // namespace
}  // namespace quorrix
