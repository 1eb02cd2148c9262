// The icon cache, the opener and the supporter roster override.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/supporter_watch.hpp"
#include "combat/data_storage.hpp"
#include "base/logger.hpp"
#include "support/app_under_test.hpp"
#include "support/headless_meter.hpp"
#include "support/roster_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qxtest::OrderedJson;
using Json = quorrix::app::Json;
using quorrix::logging::Level;

// Counts entries at every depth, folders as well as files, so a stray folder changes the number
// too. The error_code constructor makes a folder that cannot be opened count as 0 instead of
// throwing.
std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

// A successful write, a refused write and a read that finds nothing all answer null, so each
// write's reply proves little by itself. The read that follows shows whether the text was kept.
TEST(IconCache, RoundTripReplacesAndRefusedKeysTouchNothingThroughTheHeadlessMeter) {
  qxtest::TempDir dir;
  // The data folder sits one level below the temp folder, so a file that escapes it by one level
  // still lands where files_in(dir.path()) counts it.
  const auto data = dir / "data";
  qxtest::HeadlessMeter m({"--no-capture", "--data-dir", data.string()});
  EXPECT_EQ(m.call("read_cached_icon", {{"key", "sword.png"}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("write_cached_icon", {{"key", "sword.png"}, {"data", "iVBORw0KGgo="}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("read_cached_icon", {{"key", "sword.png"}}), OrderedJson({{"ok", "iVBORw0KGgo="}}));
  EXPECT_EQ(m.call("write_cached_icon", {{"key", "sword.png"}, {"data", "AAAA"}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("read_cached_icon", {{"key", "sword.png"}}), OrderedJson({{"ok", "AAAA"}}));

  // Taken after sword.png is stored, so the cache folder and that file are already in the
  // baseline.
  const std::size_t before = files_in(dir.path());
  // The 129-character key is one over the longest accepted length, 128, which is tried below. The
  // last key passes its length, 8, because building it from the literal alone would stop at the
  // NUL and leave just "n".
  for (const std::string& key : std::vector<std::string>{"../a.png", "a/b.png", "a\\b.png", "c:d.png", "x..y.png", "..", "", ".hidden.png",
                          "sp ace.png", std::string(129, 'k'), std::string("n\0ul.png", 8)}) {
    EXPECT_EQ(m.call("write_cached_icon", {{"key", key}, {"data", "EVIL"}}), OrderedJson({{"ok", nullptr}})) << key;
    EXPECT_EQ(m.call("read_cached_icon", {{"key", key}}), OrderedJson({{"ok", nullptr}})) << key;
  }
  EXPECT_EQ(files_in(dir.path()), before);
  // From icon_cache, "../a.png" would resolve to this path.
  EXPECT_FALSE(fs::exists(data / "a.png"));
  // The longest accepted key. It comes after the count comparison because this write does add a
  // file.
  EXPECT_EQ(m.call("write_cached_icon", {{"key", std::string(128, 'k')}, {"data", "ok"}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("read_cached_icon", {{"key", std::string(128, 'k')}}), OrderedJson({{"ok", "ok"}}));

  // Over 1 MiB is not kept; the earlier text stays.
  EXPECT_EQ(m.call("write_cached_icon", {{"key", "sword.png"}, {"data", std::string(1024 * 1024 + 1, 'A')}}),
            OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("read_cached_icon", {{"key", "sword.png"}}), OrderedJson({{"ok", "AAAA"}}));

  // Deleting the folder under the running meter shows that a read reflects the disk: the text
  // stored earlier must not come back from memory.
  fs::remove_all(data / "icon_cache");
  EXPECT_EQ(m.call("read_cached_icon", {{"key", "sword.png"}}), OrderedJson({{"ok", nullptr}}));
  ASSERT_EQ(m.finish(), 0);
}

// A link planted in the cache, or in its place, is never followed.
TEST(IconCache, PlantedLinksAreNotFollowed) {
  qxtest::AppUnderTest app;
  const auto cache = app.data_dir() / "icon_cache";
  const auto outside = app.data_dir().parent_path() / "outside.txt";
  qxtest::write_file(outside, "secret");
  fs::create_directories(cache);
  // The link has a well-formed key name, so a null read comes from its being a link and not from
  // the key rules.
  fs::create_symlink(outside, cache / "link.png");
  EXPECT_EQ(app.call("read_cached_icon", {{"key", "link.png"}}).value(), Json(nullptr));
  ASSERT_EQ(app.call("write_cached_icon", {{"key", "link.png"}, {"data", "new"}}).value(), Json(nullptr));
  // The write answers null either way, so the proof is that the link's target still holds its old
  // text.
  EXPECT_EQ(qxtest::read_file(outside), "secret");

  // Second half: the cache folder itself becomes a link. remove_all deletes link.png without
  // following it, so outside.txt is left alone.
  fs::remove_all(cache);
  const auto elsewhere = app.data_dir().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  // A real file behind the linked folder. Without it, the null read below could simply mean that
  // nothing was there.
  qxtest::write_file(elsewhere / "b.png", "theirs");
  fs::create_directory_symlink(elsewhere, cache);
  EXPECT_EQ(app.call("read_cached_icon", {{"key", "b.png"}}).value(), Json(nullptr));
  ASSERT_EQ(app.call("write_cached_icon", {{"key", "c.png"}, {"data", "x"}}).value(), Json(nullptr));
  EXPECT_FALSE(fs::exists(elsewhere / "c.png"));
}

// Web and mail addresses go as they are; paths and file URLs only inside the
// data folder, as a file URI; nothing else reaches the opener.
TEST(Opener, OnlyWebMailAndDataFolderTargetsAreOpened) {
  // Shared because the callback moves into the app along with platform, while the test still needs
  // to read and clear the same list.
  auto opened = std::make_shared<std::vector<std::string>>();
  quorrix::app::PlatformServices platform;
  platform.open_uri = [opened](const std::string& uri) -> quorrix::Result<void> {
    opened->push_back(uri);
    return {};
  };
  qxtest::AppUnderTest app(std::move(platform));
  // Symlinks in the temp path are resolved here, so the expected URIs spell out the real location.
  const std::string data = fs::weakly_canonical(app.data_dir()).string();
  fs::create_directories(app.data_dir() / "share-preview");
  // A path through this link looks as if it is inside the data folder but resolves to /etc.
  fs::create_directory_symlink("/etc", app.data_dir() / "etc-link");
  struct Case {
    std::string url;
    // Empty means the opener must not be called at all.
    std::optional<std::string> uri;
  };
  // A target need not exist: "a b.json" is never created, yet it opens with its space as %20. An
  // already escaped "x%20y" must not turn into "x%2520y", and the localhost host is dropped.
  // "%2E%2E" has to count as "..", and data + "x/share-preview" shares the folder's text prefix
  // but is a sibling, so a plain prefix comparison would wrongly accept it.
  const std::vector<Case> cases = {
      {"https://example.test/q?a=1&b=2&c=3", "https://example.test/q?a=1&b=2&c=3"},
      {"HTTP://example.test/", "HTTP://example.test/"},
      {"mailto:help@example.test", "mailto:help@example.test"},
      {data + "/share-preview", "file://" + data + "/share-preview"},
      {data + "/share-preview/a b.json", "file://" + data + "/share-preview/a%20b.json"},
      {"file://" + data + "/share-preview", "file://" + data + "/share-preview"},
      {"file://localhost" + data + "/x%20y", "file://" + data + "/x%20y"},
      {"-a", std::nullopt},
      {"--help", std::nullopt},
      {"", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://example.test/", std::nullopt},
      {"https:", std::nullopt},
      {"https:///etc/passwd", std::nullopt},
      {"https://example.test/a b", std::nullopt},
      {"https://example.test/\n--x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"file://other-host" + data + "/share-preview", std::nullopt},
      {data + "/../outside", std::nullopt},
      {"file://" + data + "/%2E%2E/outside", std::nullopt},
      {data + "/etc-link/passwd", std::nullopt},
      {"share-preview", std::nullopt},
      {data + "x/share-preview", std::nullopt},
  };
  for (const auto& c : cases) {
    opened->clear();
    ASSERT_EQ(app.call("open_url", {{"url", c.url}}).value(), Json(nullptr)) << c.url;
    // Comparing with a one-element list also catches a target opened twice.
    if (c.uri) EXPECT_EQ(*opened, std::vector<std::string>{*c.uri}) << c.url;
    else EXPECT_TRUE(opened->empty()) << c.url << " opened " << (opened->empty() ? "" : opened->front());
  }
  // A url that is not a string is an error, unlike a refused string, which answers null.
  EXPECT_FALSE(app.call("open_url", {{"url", 5}}));
}

TEST(Opener, TheHeadlessMeterRecordsWhatItWouldOpen) {
  qxtest::HeadlessMeter m;
  EXPECT_EQ(m.call("open_url", {{"url", "https://example.test/?a=1&b=2"}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("open_url", {{"url", "-x"}}), OrderedJson({{"ok", nullptr}}));
  // The log is read after the meter has finished, so the missing "-x" line is not merely one yet
  // to be written.
  ASSERT_EQ(m.finish(), 0);
  EXPECT_NE(m.log().find("Opener (headless): https://example.test/?a=1&b=2"), std::string::npos) << m.log();
  EXPECT_EQ(m.log().find("Opener (headless): -x"), std::string::npos) << m.log();
}

// Each pass is one watch period.
TEST(SupporterOverride, PlacedReplacedAndRemovedFilesTakeEffectOnTheNextPass) {
  qxtest::TempDir dir;
  const auto file = dir / "patrons-local.bin";
  quorrix::DataStorage storage;
  quorrix::app::SupporterOverrideWatch watch;
  quorrix::logging::LogCapture log;
  // Fetches the roster anew on each call, so it shows what the latest pass installed.
  auto keys = [&] { return storage.supporter_roster()->keys.size(); };
  auto place = [&](const std::vector<std::uint8_t>& bytes) {
    qxtest::write_file(file, std::string(bytes.begin(), bytes.end()));
  };
  const std::string in_use = "Supporter roster OVERRIDE in use: 3 entries from " + file.string() +
                             " — delete the file to go back to the published roster";
  const std::string bad = file.string() + " is not a supporter roster — rebuild it with `qorx-roster names.txt -o " +
                          file.string() + "`";

  // With no file and no override in force, a pass logs nothing.
  watch.pass(storage, dir.path());
  EXPECT_TRUE(log.events().empty());
  place(qxtest::roster_file(0, "qx", 3, {1, 2, 3}));
  watch.pass(storage, dir.path());
  EXPECT_EQ(keys(), 3u);
  EXPECT_TRUE(watch.in_force());
  EXPECT_EQ(log.count(Level::Info, in_use), 1u);
  watch.pass(storage, dir.path());
  EXPECT_EQ(log.count(Level::Info, in_use), 2u);  // logged on every pass while it stays

  // An unreadable replacement does not leave the last good roster in place: the same pass warns,
  // logs the removal and empties the keys.
  place({'n', 'o', 'p', 'e'});
  watch.pass(storage, dir.path());
  EXPECT_EQ(log.count(Level::Warn, bad), 1u);
  EXPECT_EQ(log.count(Level::Info, "Supporter roster override removed"), 1u);
  EXPECT_EQ(keys(), 0u);
  // The warning repeats on each pass while the bad file stays, but the removal count holds at 1
  // because no override was in force any more.
  watch.pass(storage, dir.path());
  EXPECT_EQ(log.count(Level::Warn, bad), 2u);
  EXPECT_EQ(log.count(Level::Info, "Supporter roster override removed"), 1u);

  place(qxtest::roster_file(0, "qx", 3, {1, 2, 3}));
  watch.pass(storage, dir.path());
  EXPECT_EQ(keys(), 3u);
  fs::remove(file);
  watch.pass(storage, dir.path());
  // The second pass after the removal must add nothing: the count goes from 1 to 2, not 3, since
  // only the change is logged.
  watch.pass(storage, dir.path());
  EXPECT_EQ(keys(), 0u);
  EXPECT_EQ(log.count(Level::Info, "Supporter roster override removed"), 2u);
  EXPECT_FALSE(watch.in_force());
}

// The task's first pass runs at start: a file already there is in force
// before any period has passed.
TEST(SupporterOverride, TheWatchTaskInstallsAFilePresentAtStart) {
  qxtest::TempDir dir;
  fs::create_directories(dir / "data");
  auto bytes = qxtest::roster_file(0, "qx", 2, {5, 6});
  // Written before the meter is constructed, so the file is there for the first pass.
  qxtest::write_file(dir / "data" / "patrons-local.bin", std::string(bytes.begin(), bytes.end()));
  qxtest::HeadlessMeter m({"--no-capture", "--data-dir", (dir / "data").string()});
  // Wait on the log itself: the pass runs on the runtime beside the commands.
  std::string log;
  // The loop ends as soon as the line appears. The cap turns a line that never comes into a failed
  // expectation that prints the log, not an endless wait.
  for (int i = 0; i < 100000 && log.find("Supporter roster OVERRIDE in use: 2 entries") == std::string::npos; ++i) {
    m.call("get_app_version");
    log = m.log();
  }
  EXPECT_NE(log.find("Supporter roster OVERRIDE in use: 2 entries"), std::string::npos) << log;
  ASSERT_EQ(m.finish(), 0);
}

}  // namespace
