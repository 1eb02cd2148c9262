/*
 * Exercises a settings store from its text forms up to its files on disk. The first tests treat
 * the JSON writer, JSON reader and properties reader as plain functions; later ones load a store
 * from a temporary folder, change it, and compare memory, file and log. A change updates the map
 * and revision at once, then a queued job or a flush writes the whole map and brings the saved
 * revision level. ManualPool holds those jobs so a test can look between change and save, and
 * AppData decides whether load finds an earlier store.
 */
#include "base/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix::config;
using quorrix::logging::Level;
using quorrix::logging::LogCapture;
using qxtest::read_file;
using qxtest::TempDir;
using qxtest::write_file;

namespace {

// Holds background saves until the test runs them.
struct ManualPool {
  // Shared with the executor's lambda, which holds its own pointer, so a store that still has the
  // executor can queue jobs even after this struct is gone.
  std::shared_ptr<std::vector<std::function<void()>>> jobs = std::make_shared<std::vector<std::function<void()>>>();
  SettingsStore::Executor executor() {
    return [jobs = jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
  }
  std::size_t queued() const { return jobs->size(); }
  void run_all() {
    while (!jobs->empty()) {
      // The job is moved out and its slot erased before it runs, because a job may queue another
      // and so reallocate the vector. The loop then runs that one too.
      auto job = std::move(jobs->front());
      jobs->erase(jobs->begin());
      job();
    }
  }
};

ino_t inode_of(const std::filesystem::path& p) {
  // Zeroed first, so a failed stat gives inode 0 instead of an indeterminate value.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits, leaving a value that compares directly with 0700 or 0600.
  return st.st_mode & 07777;
}

// Points APPDATA at a folder of the test's own (or nowhere) for one scope.
class AppData {
 public:
  // Clears the variable, so a value inherited from the environment of the test run cannot start a
  // migration. The destructor also clears it and does not bring back an earlier value.
  AppData() { ::unsetenv("APPDATA"); }
  explicit AppData(const std::filesystem::path& dir) { ::setenv("APPDATA", dir.c_str(), 1); }
  ~AppData() { ::unsetenv("APPDATA"); }
};

// Plants an earlier store where load looks for it; it is found only while an AppData points at the
// same folder.
void write_properties(const TempDir& appdata, std::string_view text) {
  std::filesystem::create_directories(appdata / "Grenvale");
  write_file(appdata / "Grenvale" / "settings.properties", text);
}

}  // namespace

TEST(SettingsFile, WriteFormIsExact) {
  struct Case {
    SettingsMap values;
    std::string text;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{"dpsMeter.language", "ko"}}, "{\n  \"dpsMeter.language\": \"ko\"\n}"},
      {{{"q", "a\"b\\c/d"}}, "{\n  \"q\": \"a\\\"b\\\\c/d\"\n}"},
      {{{"c", "\b\f\n\r\t\x01\x1f\x7f"}}, "{\n  \"c\": \"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"\n}"},
      {{{"name", "검성 ü"}}, "{\n  \"name\": \"검성 ü\"\n}"},
      {{{"bad", "a\xff" "b"}}, "{\n  \"bad\": \"a\xEF\xBF\xBD" "b\"\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_settings(c.values), c.text);
    // Only readability is checked, not equal values: the stray \xff is written as U+FFFD, so that
    // case does not come back as it went in.
    EXPECT_EQ(parse_settings(c.text).has_value(), true) << c.text;
  }
  SettingsMap two{{"a", "1"}, {"b", "2"}};
  std::string text = serialize_settings(two);
  // Either order of the two entries is accepted; only the separators and the indentation are
  // fixed.
  EXPECT_TRUE(text == "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}" || text == "{\n  \"b\": \"2\",\n  \"a\": \"1\"\n}") << text;
  EXPECT_EQ(parse_settings(text), two);
}

// One value that is not a string, or anything but blanks after the closing brace, refuses the
// whole text: {"a":"1","b":true} does not yield "a" alone. A repeated name is no error, and its
// last value wins.
TEST(SettingsFile, ReadRules) {
  struct Case {
    std::string text;
    std::optional<SettingsMap> values;
  };
  const Case cases[] = {
      {"{}", SettingsMap{}},
      {" \n\t{ \"a\" : \"1\" ,\r\n \"b\":\"\"}\n ", SettingsMap{{"a", "1"}, {"b", ""}}},
      {R"({"a":"1","a":"2"})", SettingsMap{{"a", "2"}}},
      {R"({"a":"\u00fc\n"})", SettingsMap{{"a", "ü\n"}}},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {R"([])", std::nullopt},
      {R"("a")", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"({"a":"1","b":true})", std::nullopt},
      {R"({"a":null})", std::nullopt},
      {R"({"a":{}})", std::nullopt},
      {R"({"a":["x"]})", std::nullopt},
      {R"({"a":"1"} x)", std::nullopt},
      {R"({"a":"1"}{})", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.values) << c.text;
}

// A line is split at its first '=' and both sides are trimmed, so the second '=' of the url stays
// in the value. A backslash is an ordinary character: "path=C:\dir\" does not run on into the next
// line, and "k\" is a whole name. Neither ':' nor a blank separates name from value.
TEST(SettingsFile, PropertiesLines) {
  struct Case {
    std::string text;
    SettingsMap values;
  };
  const Case cases[] = {
      {"  a  =  1  \r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"url=http://x/?q=1", {{"url", "http://x/?q=1"}}},
      {"=empty key", {{"", "empty key"}}},
      {"empty value=", {{"empty value", ""}}},
      {"no separator\n# comment=1\n  ! bang=2\n\n", {}},
      {"path=C:\\dir\\\nk\\=v\\", {{"path", "C:\\dir\\"}, {"k\\", "v\\"}}},
      {"a=1\na=2\n", {{"a", "2"}}},
      {"a:1\nb 2", {}},
      {"\xE3\x80\x80key\xE3\x80\x80=\xC2\xA0v", {{"key", "v"}}},  // Unicode blanks are trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(parse_properties(c.text), c.values) << c.text;
}

TEST(SettingsStoreTest, FirstStartWritesAnOwnerOnlyEmptyFileAndASecondLoadWritesNothing) {
  AppData none;
  TempDir dir;
  const auto folder = dir / "app";
  auto first = SettingsStore::load(folder);
  EXPECT_EQ(read_file(folder / "settings.json"), "{}");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);
  // The missing file is created before load returns, which counts as revision 1, already saved.
  // The second load below finds a file, has nothing to write and stays at 0.
  EXPECT_EQ(first->revision(), 1u);
  EXPECT_EQ(first->saved_revision(), 1u);

  // A save puts a new file in place by rename, so even a rewrite with identical bytes would show
  // as a different inode.
  const auto inode = inode_of(folder / "settings.json");
  ManualPool pool;
  auto second = SettingsStore::load(folder, pool.executor());
  EXPECT_EQ(second->revision(), 0u);
  EXPECT_TRUE(second->flush());
  EXPECT_EQ(inode_of(folder / "settings.json"), inode);
}

TEST(SettingsStoreTest, ChangesAreCoalescedIntoBackgroundSaves) {
  AppData none;
  TempDir dir;
  ManualPool pool;
  auto store = SettingsStore::load(dir.path(), pool.executor());
  const auto path = dir / "settings.json";

  EXPECT_TRUE(store->set("a", "1"));
  EXPECT_TRUE(store->set("a", "2"));
  EXPECT_TRUE(store->set("b", "x"));
  // Three changes share one job, which writes the map as it stands when the job runs; the value
  // "1" never reaches the disk.
  EXPECT_EQ(pool.queued(), 1u);
  EXPECT_EQ(store->get("a"), "2");
  EXPECT_EQ(store->get("missing"), std::nullopt);
  EXPECT_EQ(read_file(path), "{}");  // writers never touch the disk
  pool.run_all();
  EXPECT_EQ(parse_settings(read_file(path)), (SettingsMap{{"a", "2"}, {"b", "x"}}));
  EXPECT_FALSE(store->save_scheduled());

  const auto revision = store->revision();
  const auto inode = inode_of(path);
  // Setting the value already held returns false, and neither raises the revision nor queues a
  // save.
  EXPECT_FALSE(store->set("a", "2"));
  EXPECT_EQ(store->revision(), revision);
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(inode_of(path), inode);
}

TEST(SettingsFile, TheKeptSizeIsTheWrittenSize) {
  const SettingsMap cases[] = {
      {},
      {{"a", "1"}},
      {{"dpsMeter.language", "ko"}, {"q\"uote", "back\\slash\n"}, {"ctl", std::string("\x01\x7f", 2)}},
      {{"bad", "\xff\xfe"}, {"", ""}, {"한", "日本"}},
  };
  for (const auto& values : cases) EXPECT_EQ(serialized_settings_bytes(values), serialize_settings(values).size());
}

// The room is what "big" may hold with the file exactly at the limit. Adding up two one-entry
// texts counts the outer braces and their line feeds twice (4 bytes) but misses the ",\n" between
// the entries (2 bytes), hence the + 2. For example, {"a": "1"} and {"b": "2"} take 14 bytes each
// as written, and 26 together.
TEST(SettingsStoreTest, AChangeTheReaderWouldSkipIsRefusedAndNothingIsLost) {
  AppData none;
  TempDir dir;
  auto store = SettingsStore::load(dir.path());
  ASSERT_TRUE(store->set("dpsMeter.language", "ko"));
  ASSERT_TRUE(store->flush());
  const std::string before = read_file(dir / "settings.json");

  // {"dpsMeter.language": "ko", "big": "..."} with each line's overhead.
  const std::uint64_t room = kMaxSettingsFileBytes - serialized_settings_bytes(store->snapshot()) -
                             serialized_settings_bytes({{"big", ""}}) + 2;
  struct Case {
    std::string value;
    bool accepted;
  };
  // The refused values come first, so that "big" is still absent and the file unchanged when the
  // one that just fits is tried. The line feeds number only about half the room, but escaped they
  // take at least room + 1 bytes.
  const Case cases[] = {
      {std::string(room + 1, 'x'), false},
      {std::string(room / 2 + 1, '\n'), false},  // escaped, each line feed takes two bytes
      {std::string(room, 'x'), true},
  };
  for (const auto& c : cases) {
    const auto r = store->try_set("big", c.value);
    ASSERT_EQ(r.has_value(), c.accepted) << c.value.size();
    if (!c.accepted) {
      EXPECT_TRUE(r.error().starts_with("Settings too large: \"big\" would make the settings file ")) << r.error();
      EXPECT_EQ(store->get("big"), std::nullopt);
      ASSERT_TRUE(store->flush());
      EXPECT_EQ(read_file(dir / "settings.json"), before);
    }
  }
  ASSERT_TRUE(store->flush());
  // A file of exactly the limit must also be readable, or the store would accept a change that the
  // next load drops.
  EXPECT_EQ(std::filesystem::file_size(dir / "settings.json"), kMaxSettingsFileBytes);
  auto again = SettingsStore::load(dir.path());
  EXPECT_EQ(again->get("dpsMeter.language"), "ko");
  EXPECT_EQ(again->get("big")->size(), room);

  // At the cap, even the program's own small change is refused, with a warning.
  LogCapture log;
  // set has no error text to return, so the refusal shows as false and one warning in the log.
  EXPECT_FALSE(again->set("window.main.x", "10"));
  EXPECT_EQ(log.count_prefix(Level::Warn, "Settings too large: "), 1u);
  // The limit applies to the resulting file, so shrinking a value is accepted even when the store
  // is full, and the change refused above then fits.
  EXPECT_TRUE(again->set("big", "small"));
  EXPECT_TRUE(again->set("window.main.x", "10"));
}

TEST(SettingsStoreTest, ClearWritesAnEmptyObjectOnlyWhenSomethingWasThere) {
  AppData none;
  TempDir dir;
  ManualPool pool;
  auto store = SettingsStore::load(dir.path(), pool.executor());
  store->clear();
  // Revision 1 comes from creating the file at load; clearing an empty map adds nothing to it.
  EXPECT_EQ(store->revision(), 1u);
  EXPECT_EQ(pool.queued(), 0u);

  store->set("a", "1");
  // Puts "a" on disk first. Without this step the "{}" expected at the end could be the file left
  // over from load.
  pool.run_all();
  store->clear();
  EXPECT_EQ(store->snapshot(), SettingsMap{});
  pool.run_all();
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
}

TEST(SettingsStoreTest, AFailedBackgroundSaveIsLoggedOnceAndTheNextChangeWritesEverything) {
  AppData none;
  TempDir dir;
  ManualPool pool;
  auto store = SettingsStore::load(dir.path(), pool.executor());
  const auto path = dir / "settings.json";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // the rename target is now a folder

  LogCapture capture;
  store->set("a", "1");
  pool.run_all();
  EXPECT_EQ(capture.count(Level::Warn, "Could not persist settings: target is not a regular file"), 1u);
  EXPECT_EQ(pool.queued(), 0u);  // not retried by itself

  // flush tries the write again and hands the failure to its caller.
  auto failed = store->flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "target is not a regular file");

  std::filesystem::remove(path);
  // A save writes the whole map, so "a" from the failed save reaches the disk together with "b".
  store->set("b", "2");
  pool.run_all();
  EXPECT_EQ(parse_settings(read_file(path)), (SettingsMap{{"a", "1"}, {"b", "2"}}));
}

TEST(SettingsStoreTest, FlushWritesWhatIsPending) {
  AppData none;
  TempDir dir;
  ManualPool pool;
  auto store = SettingsStore::load(dir.path(), pool.executor());
  store->set("window.main.x", "10");
  // The queued job has not run yet, so this write is done by flush itself and does not depend on
  // the pool.
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(read_file(dir / "settings.json"), "{\n  \"window.main.x\": \"10\"\n}");
  pool.run_all();  // the queued save finds nothing to do
  EXPECT_EQ(store->saved_revision(), store->revision());
}

TEST(SettingsStoreTest, BackgroundSavesRunOnTheBlockingPool) {
  AppData none;
  TempDir dir;
  // No executor is passed here, so the store uses its default one and the save runs without the
  // test's help.
  auto store = SettingsStore::load(dir.path());
  store->set("dpsMeter.language", "ko");
  // Waits for the pool without asserting on how long it takes.
  for (int i = 0; i < 2000 && store->saved_revision() != store->revision(); ++i) {
    // With 2000 rounds of 5 ms the wait gives up after ten seconds or a little more, and the file
    // check below then reports the failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(read_file(dir / "settings.json"), "{\n  \"dpsMeter.language\": \"ko\"\n}");
}

TEST(SettingsMigration, TakesOverTheEarlierStoreOnceAndTheNextFlushKeepsIt) {
  TempDir appdata;
  AppData env(appdata.path());
  write_properties(appdata, "# earlier store\ndpsMeter.language = ko\nwindow.main.x=5\nwindow.main.x=7\n");
  TempDir dir;
  // An existing but empty object still lets the migration run.
  write_file(dir / "settings.json", "{}");

  LogCapture capture;
  ManualPool pool;
  auto store = SettingsStore::load(dir.path(), pool.executor());
  // Three lines give two settings: window.main.x appears twice and its last value, 7, is kept.
  EXPECT_EQ(capture.count(Level::Info, "Migrated 2 settings from Tarnwick app"), 1u);
  EXPECT_EQ(store->snapshot(), (SettingsMap{{"dpsMeter.language", "ko"}, {"window.main.x", "7"}}));
  // As the file already existed, load leaves it alone; the migrated values live only in memory
  // until the flush.
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(parse_settings(read_file(dir / "settings.json")), store->snapshot());

  capture.clear();
  // The earlier store is still in place, but the file now has entries, so nothing is taken over
  // again.
  auto again = SettingsStore::load(dir.path(), pool.executor());
  EXPECT_EQ(capture.count_prefix(Level::Info, "Migrated"), 0u);
  EXPECT_EQ(again->get("dpsMeter.language"), "ko");
}

// In each case the map holds the migrated "a", but the file differs: a missing one is written
// during load, while one that exists and cannot be read keeps its bytes until a later save.
TEST(SettingsMigration, RunsWhenTheFileIsMissingOrReadsAsEmpty) {
  TempDir appdata;
  AppData env(appdata.path());
  write_properties(appdata, "a=1\n");
  struct Case {
    std::optional<std::string> settings_json;
    std::string file_after_load;
  };
  const Case cases[] = {
      {std::nullopt, "{\n  \"a\": \"1\"\n}"},  // written at once
      {"{\"x\": 1}", "{\"x\": 1}"},            // a number value: the file reads as empty
      {"\xEF\xBB\xBF{\"x\": \"1\"}", "\xEF\xBB\xBF{\"x\": \"1\"}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.settings_json) write_file(dir / "settings.json", *c.settings_json);
    ManualPool pool;
    auto store = SettingsStore::load(dir.path(), pool.executor());
    EXPECT_EQ(store->snapshot(), (SettingsMap{{"a", "1"}}));
    EXPECT_EQ(read_file(dir / "settings.json"), c.file_after_load);
  }
}

TEST(SettingsMigration, FindsNothingWithoutAnEarlierStore) {
  TempDir appdata;
  struct Case {
    bool set_appdata;
    std::optional<std::string> properties;
  };
  // In order: no variable, a folder without the file, a file with no entries, and a value that is
  // not valid UTF-8, from which nothing is taken.
  const Case cases[] = {{false, std::nullopt}, {true, std::nullopt}, {true, "# only a comment\n"}, {true, "a=\xff\n"}};
  for (const auto& c : cases) {
    TempDir app;
    if (c.properties) write_properties(app, *c.properties);
    auto env = c.set_appdata ? std::make_unique<AppData>(app.path()) : std::make_unique<AppData>();
    TempDir dir;
    LogCapture capture;
    auto store = SettingsStore::load(dir.path());
    EXPECT_EQ(store->snapshot(), SettingsMap{});
    EXPECT_EQ(capture.count_prefix(Level::Info, "Migrated"), 0u);
  }
}

TEST(SettingsStoreTest, AnOddSettingsEntryReadsAsEmptyAtOnceAndIsNotWrittenThrough) {
  TempDir appdata;
  AppData env(appdata.path());
  write_properties(appdata, "a=1\n");
  struct Case {
    const char* name;
    void (*plant)(const TempDir&);
    bool replaceable;  // a regular file: the next save replaces it
  };
  // Reading these blindly would not end: opening a fifo for reading blocks until a writer appears,
  // and /dev/zero has no end. A hang here therefore means that load did not check the kind of
  // entry first.
  const Case cases[] = {
      {"fifo", [](const TempDir& d) { ::mkfifo((d / "settings.json").c_str(), 0600); }, false},
      {"link", [](const TempDir& d) {
         write_file(d / "outside.json", "{\"x\": \"1\"}");
         std::filesystem::create_symlink(d / "outside.json", d / "settings.json");
       }, false},
      {"zero", [](const TempDir& d) { std::filesystem::create_symlink("/dev/zero", d / "settings.json"); }, false},
      {"huge", [](const TempDir& d) {
         write_file(d / "settings.json", "{}");
         // 5 << 20 is 5,242,880 bytes; the grown part reads as zero bytes after the "{}".
         std::filesystem::resize_file(d / "settings.json", std::uint64_t{5} << 20);
       }, true},
  };
  for (const auto& [name, plant, replaceable] : cases) {
    TempDir dir;
    plant(dir);
    ManualPool pool;
    auto store = SettingsStore::load(dir.path(), pool.executor());
    EXPECT_EQ(store->snapshot(), (SettingsMap{{"a", "1"}})) << name << ": the migration runs";
    store->set("b", "2");
    pool.run_all();
    // A save refuses a target that is not a regular file, so the fifo and both links make flush
    // fail, while the oversized file is simply replaced.
    EXPECT_EQ(store->flush().has_value(), replaceable) << name;
    if (std::string_view(name) == "link") {
      // The link's target keeps its content, so the save did not write through the link.
      EXPECT_EQ(read_file(dir / "outside.json"), "{\"x\": \"1\"}");
    }
  }
  // An odd earlier store is no earlier store.
  std::filesystem::remove(appdata / "Grenvale" / "settings.properties");
  ::mkfifo((appdata / "Grenvale" / "settings.properties").c_str(), 0600);
  TempDir dir;
  // The new folder has no settings file, so load does look for the earlier store and must get past
  // the fifo without blocking.
  EXPECT_EQ(SettingsStore::load(dir.path())->snapshot(), SettingsMap{});
}

TEST(SettingsStoreTest, TemporaryFilesOfAKilledSaveGoAtTheNextLoad) {
  TempDir appdata;
  AppData env(appdata.path());
  TempDir dir;
  // Both files get the same age, so only their names can decide which one is removed.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"settings.json.999999999.0.tmp", "history.json.999999999.0.tmp"}) {
    write_file(dir / name, "{");
    std::filesystem::last_write_time(dir / name, old);
  }
  auto store = SettingsStore::load(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.999999999.0.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "history.json.999999999.0.tmp")) << "not the settings store's";
}
