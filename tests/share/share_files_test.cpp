// The files of slices and share packages: owner-only, written whole, never
// through a planted link; time windows at the ends of the 64-bit range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>

#include "combat/data_storage.hpp"
#include "history/fight_history.hpp"
#include "records/fight_record.hpp"
#include "share/evidence_slice_builder.hpp"
#include "share/share_package.hpp"
#include "share/slice_store.hpp"
#include "support/slice_fixtures.hpp"
#include "support/stream_builder.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using namespace qxtest;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kStart = 1'765'000'000'000;  // 2025-12-06T05:46:40Z

// lstat reports on the path itself, so a symbolic link would show its own mode, not its target's.
// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. When
// lstat fails the zeroed struct gives 0, which matches neither 0700 nor 0600, so a missing file
// fails the checks.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The id carries the start time, so records with different starts name different files in the same
// folder.
FightRecord fight(std::int64_t start, std::int64_t duration) {
  FightRecord r;
  r.id = "auto_1000_" + std::to_string(start);
  r.start_time_ms = start;
  r.duration_ms = duration;
  return r;
}

// Packets made here differ in their time alone; a packet that goes missing from a slice was
// therefore dropped for its time and not for its content.
EvidencePacket packet(std::int64_t ts) { return {"Client:7777:50000", zone_change_with("Ab"), ts}; }

// A packet log with one zone change at kStart + 100 ms.
void write_log(const fs::path& dir) {
  std::string h = hex(zone_change_with("Serah"));
  // The third field of a log line is one unbroken run of hex digits, so the spaces in the output
  // of hex() have to go.
  std::erase(h, ' ');
  write_file(dir / "packets_20251206_054640.txt", "2025-12-06T05:46:40.100+00:00|Client:7777:50000|" + h + "\n");
}

}  // namespace

// Signed overflow is undefined in C++, so the end cannot be computed first and checked afterwards;
// fight_window_end has to refuse before it adds.
TEST(FightWindow, AnEndPastTheSixtyFourBitRangeIsRefused) {
  struct Case {
    std::int64_t start, duration;
    std::optional<std::int64_t> end;
  };
  // Start 1 with duration kMax would end at 2^63, one past the largest value, while start 0 with
  // the same duration ends exactly on it. A duration of -1 from kMin falls out at the lower end.
  // Negative starts are valid: -5 plus 10 gives 5.
  const Case cases[] = {
      {kStart, 20'000, kStart + 20'000}, {0, kMax, kMax},    {1, kMax, std::nullopt},
      {kMax, 0, kMax},                   {kMax, 1, std::nullopt}, {kMin, -1, std::nullopt},
      {kMin, 0, kMin},                   {-5, 10, 5},
  };
  for (const auto& c : cases) {
    const auto end = fight_window_end(c.start, c.duration);
    if (c.end) {
      ASSERT_TRUE(end) << c.start << "+" << c.duration;
      EXPECT_EQ(*end, *c.end);
    } else {
      ASSERT_FALSE(end) << c.start << "+" << c.duration;
      EXPECT_EQ(end.error(), "the fight's time window (start " + std::to_string(c.start) + " ms, " +
                                 std::to_string(c.duration) + " ms long) does not fit in 64-bit milliseconds");
    }
  }
}

// The slice also takes packets up to 15,000 ms outside the window. With start and end both at
// kMax, the packet at kMax - 15,000 is kept although end + 15,000 cannot be represented; the case
// at kMin mirrors this. Margin arithmetic that wrapped around would lose packets, so each case
// expects as many records as it has times.
TEST(FightWindow, WindowsAtTheEndsOfTheRangeKeepTheirPackets) {
  const BlindKey key{};
  struct Case {
    std::int64_t start, end;
    std::vector<std::int64_t> times;
  };
  const Case cases[] = {
      {0, kMax, {0, 1, kStart, kMax - 1, kMax}},
      {kMax, kMax, {kMax - 15'000, kMax}},
      {kMin, kMin, {kMin, kMin + 15'000}},
      {kMin, kMax, {kMin, -1, 0, kMax}},
  };
  for (const auto& c : cases) {
    std::vector<EvidencePacket> packets;
    for (auto t : c.times) packets.push_back(packet(t));
    const auto slice = build_evidence_slice(packets, c.start, c.end, {}, key);
    ASSERT_TRUE(slice) << c.start << ".." << c.end;
    EXPECT_EQ(slice->records.size(), c.times.size()) << c.start << ".." << c.end;
  }
}

TEST(FightWindow, SliceStoreAndSharePackageRefuseAWindowThatCannotBeRepresented) {
  TempDir tmp;
  DataStorage storage;
  const std::string refused =
      "the fight's time window (start 9223372036854775807 ms, 30000 ms long) does not fit in 64-bit milliseconds";
  const FightRecord at_limit = fight(kMax, 30'000);
  // The one packet lies exactly at the fight's start, so the refusal has to come from the window
  // and not from a lack of packets.
  const auto slice = save_fight_slice(tmp.path(), at_limit, storage, {packet(kMax)});
  ASSERT_FALSE(slice);
  EXPECT_EQ(slice.error(), refused);
  write_log(tmp.path());
  // The log here is valid and readable, which leaves the window as the reason for the same message
  // from the second entry point.
  const auto share = collect_share_packets(at_limit, list_packet_logs(tmp.path()));
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error(), refused);

  // A window that reaches the end of the range covers every packet.
  const auto wide = collect_share_packets(fight(0, kMax), list_packet_logs(tmp.path()));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->slice.stats.packets_kept, 1u);
  // With duration 0 the end equals kMax and still fits, so a start at the limit is no ground for
  // refusal by itself.
  ASSERT_TRUE(save_fight_slice(tmp.path(), fight(kMax, 0), storage, {packet(kMax)}));
}

TEST(ShareFiles, ThePackageIsOwnerOnlyAndWrittenThroughNoLink) {
  TempDir tmp;
  const FightRecord record = fight(kStart, 10'000);
  write_log(tmp.path());
  const auto logs = list_packet_logs(tmp.path());
  const fs::path out = tmp / "share-preview";
  // This first write has to succeed: it creates the folder and the three files whose modes are
  // checked, and which the loop below then replaces with links one at a time.
  ASSERT_TRUE(write_share_package(record, logs, out));
  EXPECT_EQ(mode_of(out), 0700u);
  for (const char* suffix : {".qxes", ".qxes.gz", ".upload.json"}) EXPECT_EQ(mode_of(out / (record.id + suffix)), 0600u);

  // A link planted where a package file goes is refused, not written through.
  for (const char* suffix : {".qxes", ".qxes.gz", ".upload.json"}) {
    fs::remove(out / (record.id + suffix));
    // The link's target does not exist. A write that followed the link would create it, which the
    // check for the outside file would reveal.
    fs::create_symlink(tmp / (std::string("outside") + suffix), out / (record.id + suffix));
    const auto r = write_share_package(record, logs, out);
    ASSERT_FALSE(r) << suffix;
    EXPECT_EQ(r.error(), "target is not a regular file") << suffix;
    EXPECT_FALSE(fs::exists(tmp / (std::string("outside") + suffix))) << suffix;
    // The link is removed before the next round, so each suffix is refused for its own link and
    // not for one left behind.
    fs::remove(out / (record.id + suffix));
  }

  // The folder itself as a link.
  TempDir other;
  // The target is a real, empty folder, so a package written through the link would leave entries
  // that the last check finds.
  fs::create_directory(other / "elsewhere");
  fs::create_symlink(other / "elsewhere", other / "share-preview");
  const auto through = write_share_package(record, logs, other / "share-preview");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), (other / "share-preview").string() + ": a symbolic link, not a folder");
  EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
}

TEST(ShareFiles, SlicesAreOwnerOnlyAndOddStatusFilesReadAsDefault) {
  TempDir tmp;
  DataStorage storage;
  const FightRecord record = fight(kStart, 10'000);
  ASSERT_TRUE(save_fight_slice(tmp.path(), record, storage, {packet(kStart)}));
  EXPECT_EQ(mode_of(tmp / "slices"), 0700u);
  EXPECT_EQ(mode_of(slice_path(tmp.path(), record.id)), 0600u);
  EXPECT_EQ(mode_of(slice_meta_path(tmp.path(), record.id)), 0600u);

  // A status file that is a FIFO, a link or huge reads as the default record at once.
  const fs::path slices = tmp / "slices";
  // This file holds a url, so following link.json to it would yield a url where the default record
  // has none.
  write_file(tmp / "meta.json", "{\"url\":\"https://x\"}");
  ::mkfifo((slices / "fifo.json").c_str(), 0600);
  fs::create_symlink(tmp / "meta.json", slices / "link.json");
  // Reading /dev/zero never reaches an end, and opening a FIFO for reading normally waits for a
  // writer. A reader that took either for a plain file would hang here instead of failing.
  fs::create_symlink("/dev/zero", slices / "zero.json");
  write_file(slices / "huge.json", "{\"url\":\"https://x\"}");
  // Growing the file to 1 MiB fills it with zero bytes after the valid JSON, so its size is out of
  // bounds although its beginning would parse.
  fs::resize_file(slices / "huge.json", 1 << 20);
  for (const char* id : {"fifo", "link", "zero", "huge"}) EXPECT_FALSE(read_slice_meta(tmp.path(), id).url) << id;
  // Five ids: the four odd status files plus the saved fight, whose slice and status file share
  // one id. Odd files still count as entries; they just carry no url.
  EXPECT_EQ(list_slice_metas(tmp.path()).size(), 5u);

  TempDir other;
  fs::create_directory(other / "elsewhere");
  fs::create_symlink(other / "elsewhere", other / "slices");
  const auto through = save_fight_slice(other.path(), record, storage, {packet(kStart)});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), (other / "slices").string() + ": a symbolic link, not a folder");
  EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
}

TEST(ShareFiles, TemporaryFilesOfKilledWritesGoAtStart) {
  TempDir tmp;
  // A file just written carries the current time, so the leftovers are dated two hours back to
  // count as old.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* folder : {"slices", "share-preview"}) {
    fs::create_directories(tmp / folder);
    for (const char* name : {"f.qxes.gz.999999999.0.tmp", "f.json.999999999.4.tmp"}) {
      write_file(tmp / folder / name, "x");
      fs::last_write_time(tmp / folder / name, old);
    }
    // This file shares its beginning with one of the leftovers and must stay, so a cleanup that
    // matched on the leading name would fail here.
    write_file(tmp / folder / "f.json", "{}");
  }
  clean_slice_folders(tmp.path());
  for (const char* folder : {"slices", "share-preview"}) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp / folder)) left.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; comparing with a list works because one name is
    // expected to remain.
    EXPECT_EQ(left, std::vector<std::string>{"f.json"}) << folder;
  }
}
