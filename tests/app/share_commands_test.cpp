// Share commands through meter-headless: the preview package of a stored
// fight from the packet logs of the data folder, and the slice status map.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/fight_history.hpp"
#include "records/fight_record.hpp"
#include "support/headless_meter.hpp"
#include "support/packet_log_writer.hpp"
#include "support/slice_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qxtest::OrderedJson;

// The start time, the number that ends the fight id, the log's file name and the times of its
// lines must agree. The two packets lie 100 and 200 ms after the start, inside the 10-second
// fight, so both count as seen.
constexpr std::int64_t kStart = 1'765'000'000'000;  // 2025-12-06T05:46:40Z
const std::string kFightId = "auto_1000_1765000000000";

// The data folder of a stored fight, with or without its packet log.
struct SharedFight {
  // The folder must exist before the history saves into it. EXPECT is used because a fatal gtest
  // assertion returns from its function, which a constructor does not allow.
  explicit SharedFight(bool with_log) {
    fs::create_directories(data);
    quorrix::FightRecord record;
    record.id = kFightId;
    record.start_time_ms = kStart;
    record.duration_ms = 10'000;
    EXPECT_TRUE(quorrix::FightHistory(data).save_fight(record));
    if (with_log)
      qxtest::write_packet_log(data / "packets_20251206_054640.txt",
                               {{"2025-12-06T05:46:40.100+00:00", qxtest::zone_change_with("Serah")},
                                {"2025-12-06T05:46:40.200+00:00", qxtest::zone_change_with("Kirin")}});
  }
  // dir must stay declared before data, whose initializer uses it: members are initialized in the
  // order of declaration.
  qxtest::TempDir dir;
  fs::path data = dir / "data";
};

TEST(ShareCommands, PreviewWritesTheThreeFilesOfTheStoredFightAndReplacesThemTheSecondTime) {
  SharedFight fight(true);
  qxtest::HeadlessMeter m({"--no-capture", "--data-dir", fight.data.string()});
  auto first = m.call("preview_share", {{"fightId", kFightId}});
  ASSERT_TRUE(first.contains("ok")) << first;
  const auto out = fight.data / "share-preview";
  const auto& preview = first["ok"];
  EXPECT_EQ(preview["outDir"], out.string());
  EXPECT_EQ(preview["slicePath"], (out / (kFightId + ".qxes")).string());
  EXPECT_EQ(preview["envelopePath"], (out / (kFightId + ".upload.json")).string());
  EXPECT_EQ(preview["sources"], OrderedJson::array({(fight.data / "packets_20251206_054640.txt").string()}));
  EXPECT_EQ(preview["packetsSeen"], 2);
  // The order of the members is checked as well as their names, which works because OrderedJson
  // keeps the order in which they were written instead of sorting them.
  std::vector<std::string> members;
  for (auto& [k, v] : preview.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"outDir", "slicePath", "envelopePath", "sliceBytes",
                                               "sliceCompressedBytes", "envelopeBytes", "packetsSeen", "packetsKept",
                                               "bytesSeen", "bytesKept", "namesBlinded", "participants", "sources"}));
  for (const char* ext : {".qxes", ".qxes.gz", ".upload.json"}) EXPECT_TRUE(fs::exists(out / (kFightId + ext))) << ext;
  // The uncompressed slice is searched, since a name would not be readable in the compressed one.
  // "Serah" was put into the first packet of the log, so finding it here would mean a player name
  // got into the package.
  const auto slice = qxtest::read_bytes(out / (kFightId + ".qxes"));
  EXPECT_EQ(slice.size(), preview["sliceBytes"].get<std::uint64_t>());
  EXPECT_FALSE(qxtest::contains_text(slice, "Serah"));

  qxtest::write_file(out / (kFightId + ".upload.json"), "stale");
  auto second = m.call("preview_share", {{"fightId", kFightId}});
  ASSERT_TRUE(second.contains("ok")) << second;
  EXPECT_EQ(fs::file_size(out / (kFightId + ".upload.json")), second["ok"]["envelopeBytes"].get<std::uint64_t>());
  ASSERT_EQ(m.finish(), 0);
}

TEST(ShareCommands, PreviewRejectsBadIdsMissingFightsAndFightsWithoutPackets) {
  SharedFight fight(false);
  qxtest::HeadlessMeter m({"--no-capture", "--data-dir", fight.data.string()});
  // The ids hold path separators, a colon, a parent-folder step and a zero byte. The last one
  // needs its length of 3 given, as a string built from the bare literal would end at the zero
  // byte and be a plain "a".
  for (std::string id : {std::string(""), std::string("a/b"), std::string("a\\b"), std::string("a:b"),
                         std::string("a..b"), std::string("a\0b", 3)}) {
    auto answer = m.call("preview_share", {{"fightId", id}});
    ASSERT_TRUE(answer.contains("err")) << answer;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(answer["err"].get<std::string>().rfind("Invalid fight id: ", 0), 0u) << answer;
  }
  // This id is well formed and passes the check above; it fails later, when the record is read,
  // and so has another error text.
  auto missing = m.call("preview_share", {{"fightId", "auto_1_1"}});
  ASSERT_TRUE(missing.contains("err")) << missing;
  EXPECT_EQ(missing["err"].get<std::string>().rfind("Read error: ", 0), 0u) << missing;
  auto uncovered = m.call("preview_share", {{"fightId", kFightId}});
  ASSERT_TRUE(uncovered.contains("err")) << uncovered;
  EXPECT_EQ(uncovered["err"].get<std::string>().rfind("No packet capture covers this fight.", 0), 0u) << uncovered;
  // The packet logging switch sits in the Advanced tab, under its Diagnostics heading.
  EXPECT_NE(uncovered["err"].get<std::string>().find("turn it on in Settings \xE2\x86\x92 Advanced \xE2\x86\x92 Diagnostics"),
            std::string::npos)
      << uncovered;
  // None of the refused requests may leave the output folder behind, so it must not be created
  // before the checks have passed.
  EXPECT_FALSE(fs::exists(fight.data / "share-preview"));
  ASSERT_EQ(m.finish(), 0);
}

TEST(ShareCommands, StatusListsSlicesAndTheLinksTheirStatusFilesRecorded) {
  qxtest::TempDir dir;
  const auto data = dir / "data";
  fs::create_directories(data);
  qxtest::HeadlessMeter m({"--no-capture", "--data-dir", data.string()});
  // The slices folder does not exist yet; that counts as no slices and is not an error.
  EXPECT_EQ(m.call("share_status"), OrderedJson({{"ok", OrderedJson::object()}}));
  // The files appear while the meter is already running, so the next call has to look at the disk
  // again.
  fs::create_directories(data / "slices");
  // One byte is no valid gzip file, yet the slice counts: its presence under the right name is
  // enough. "b" has only a status file, so it is listed with its link but without a slice.
  qxtest::write_file(data / "slices" / "a.qxes.gz", "x");
  qxtest::write_file(data / "slices" / "b.json", R"({"url":"https://example.test/b"})");
  auto status = m.call("share_status");
  ASSERT_TRUE(status.contains("ok")) << status;
  EXPECT_EQ(status["ok"]["a"], OrderedJson({{"hasSlice", true}, {"url", nullptr}}));
  EXPECT_EQ(status["ok"]["b"]["hasSlice"], false);
  EXPECT_EQ(status["ok"]["b"]["url"], "https://example.test/b");
  ASSERT_EQ(m.finish(), 0);
}

}  // namespace
