/*
 * Checks the path from packet logs on disk to a finished share package: parsing times and log
 * lines, ordering the logs, choosing those that cover a fight, building the JSON envelope and
 * writing the files. The helpers produce log text in the form the parser reads, so most tests run
 * real files in a temporary folder through the library. A log has to be written before
 * list_packet_logs is called, because the resulting paths are what the collecting and writing
 * calls receive. The later tests follow player names from the packets to the slice and check that
 * they do not survive there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "history/fight_history.hpp"
#include "records/actor_summary.hpp"
#include "records/fight_record.hpp"
#include "share/evidence_slice_builder.hpp"
#include "share/share_package.hpp"
#include "support/identity_records.hpp"
#include "support/slice_fixtures.hpp"
#include "support/stream_builder.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using namespace qxtest;
using qxtest::TempDir;
namespace fs = std::filesystem;

namespace {


// Binary mode keeps the \r\n endings in the test texts as they are. The stream is a temporary that
// closes at the end of the statement, so the content is on disk before the next call reads it.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
constexpr std::int64_t kStart = 1'765'000'000'000;  // 2025-12-06T05:46:40Z

std::string iso(std::int64_t ms) {
  // The packet log's own form, in UTC+9 as a player's machine might write it.
  const std::int64_t local = ms + 9 * 3'600'000;
  // The nine hours are already added, so gmtime_r, which ignores the machine's time zone, yields
  // the UTC+9 wall clock. kStart becomes 2025-12-06T14:46:40.000+09:00. The millisecond part is a
  // plain remainder, so this works for times from 1970 on.
  std::time_t secs = static_cast<std::time_t>(local / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+09:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(local % 1000));
  return buf;
}

// Builds one complete line with its line feed, so calls can be joined with + to form a log. The
// spaces in hex() output are removed, since the parser expects a run of digit pairs.
std::string log_line(std::int64_t ms, const ByteVec& payload, const std::string& label = "Client:7777:50000") {
  std::string h = hex(payload);
  h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
  return iso(ms) + "|" + label + "|" + h + "\n";
}

FightRecord fight(std::int64_t start = kStart, std::int64_t duration = 20'000) {
  FightRecord r;
  r.id = "auto_1000_" + std::to_string(start);
  r.start_time_ms = start;
  r.duration_ms = duration;
  r.mob_code = 77;
  return r;
}

}  // namespace

TEST(SharePackage, TimeParsing) {
  EXPECT_EQ(parse_rfc3339_ms("2025-12-06T14:46:40.123+09:00"), kStart + 123);
  EXPECT_EQ(parse_rfc3339_ms("2025-12-06T05:46:40Z"), kStart);
  // A zone of -00:30 lies behind UTC, so the UTC time is 30 minutes later, which adds 1,800,000
  // ms. The fraction .9999 is cut to 999 ms; rounding it would carry into the next second.
  EXPECT_EQ(parse_rfc3339_ms("2025-12-06T05:46:40.9999-00:30"), kStart + 1'800'000 + 999);
  // In order: a bare number, month 13, February 29 in a year that is not a leap year, no zone, a
  // zone without its colon, text after the zone, and nothing at all. Each gives no value rather
  // than a best guess.
  for (const char* bad : {"1765000000000", "2025-13-06T05:46:40Z", "2025-02-29T00:00:00Z", "2025-12-06T05:46:40",
                          "2025-12-06T05:46:40+0900", "2025-12-06T05:46:40Z x", ""})
    EXPECT_FALSE(parse_rfc3339_ms(bad)) << bad;
  // January and February count in the year before them inside the day arithmetic.
  EXPECT_EQ(parse_rfc3339_ms("2024-02-29T00:00:00Z"), 1'709'164'800'000);
  // January 1, 2025 is 1,735,689,600 s, and 14 days add 1,209,600 s, which makes 1,736,899,200 s.
  EXPECT_EQ(parse_rfc3339_ms("2025-01-15T00:00:00Z"), 1'736'899'200'000);
}

TEST(SharePackage, PacketLogLines) {
  TempDir tmp;
  const fs::path dir_path = tmp.path();
  const auto file = dir_path / "packets_20251206_144640.txt";
  // Bad lines are skipped one by one and do not fail the file. The header, the blank line, the
  // line with a single bar, the unreadable time, the odd digit count, the empty data and the
  // non-hex digits all drop out, which leaves the lines at kStart, kStart + 1 and kStart + 6.
  write_text(file, "# Format: TIMESTAMP|STREAMKEY|HEX_DATA\r\n"
                   "\n" +
                       iso(kStart) + "|Client:1:2|0a0B\r\n"  // lower case decodes like upper case
                       "   " + iso(kStart + 1) + "|Client:1:2|FF  \n"  // trimmed
                       + iso(kStart + 2) + "|only one bar\n"
                       "not a time|Client:1:2|AA\n"
                       + iso(kStart + 3) + "|Client:1:2|ABC\n"
                       + iso(kStart + 4) + "|Client:1:2|\n"
                       + iso(kStart + 5) + "|Client:1:2|ZZ\n"
                       + iso(kStart + 6) + "|Client:3:4|01");  // no final line feed
  auto packets = parse_packet_log(file);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 3u);
  EXPECT_EQ((*packets)[0].bytes, (ByteVec{0x0A, 0x0B}));
  EXPECT_EQ((*packets)[0].ts_ms, kStart);
  EXPECT_EQ((*packets)[1].bytes, ByteVec{0xFF});
  EXPECT_EQ((*packets)[2].label, "Client:3:4");

  // A file that cannot be opened is an error with the path and the system's reason, unlike a
  // readable file with bad lines, which still gives a list.
  auto missing = parse_packet_log(dir_path / "nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir_path / "nope.txt").string() + ": No such file or directory");
}

TEST(SharePackage, LogListingOrder) {
  TempDir tmp;
  const fs::path dir_path = tmp.path();
  for (const char* name : {"packets_20251206_100000.txt", "packets_20251206_100000_9.txt",
                           "packets_20251206_100000_10.txt", "packets_20251207_090000.txt", "other.txt",
                           "packets_x.log"})
    write_text(dir_path / name, "");
  std::vector<std::string> names;
  for (const auto& p : list_packet_logs(dir_path)) names.push_back(p.filename().string());
  // The expected order is descending text order. The later day comes first; '9' is above '1', so
  // _9 stands before _10; and '_' is above '.', so the name without a counter comes last of its
  // group. Names without the packets_ start or the .txt ending are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"packets_20251207_090000.txt", "packets_20251206_100000_9.txt",
                                             "packets_20251206_100000_10.txt", "packets_20251206_100000.txt"}));
  // A missing folder gives an empty list, so callers need no check of their own before listing.
  EXPECT_TRUE(list_packet_logs(dir_path / "missing").empty());
}

// A log covers a fight when its last packet is no earlier than 60,000 ms before the start and its
// first no later than 15,000 ms after the end. Both limits are inclusive, and each is tested on
// the limit and 1 ms beyond it.
TEST(SharePackage, CoverageWindow) {
  struct Case {
    const char* label;
    std::int64_t first, last;
    bool covers;
  };
  const auto rec = fight();
  const std::int64_t end = kStart + rec.duration_ms;
  const Case cases[] = {
      {"last packet 60000 ms before start", kStart - 70'000, kStart - 60'000, true},
      {"last packet 60001 ms before start", kStart - 70'000, kStart - 60'001, false},
      {"first packet 15000 ms after end", end + 15'000, end + 16'000, true},
      {"first packet 15001 ms after end", end + 15'001, end + 16'000, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
  const fs::path dir_path = tmp.path();
    const auto file = dir_path / "packets_1.txt";
    // Two lines are enough, since coverage depends on the first and last packet times of the file.
    write_text(file, log_line(c.first, zone_change_with("Ab")) + log_line(c.last, zone_change_with("Cd")));
    const std::vector<fs::path> logs = {file};
    auto share = collect_share_packets(rec, logs);
    if (c.covers) {
      // Covered, though its packets may all lie outside the slice's own windows.
      if (share) EXPECT_EQ(share->sources, (std::vector<std::string>{file.string()})) << c.label;
      else EXPECT_EQ(share.error(), "no allowlisted packets in the fight window") << c.label;
    } else {
      ASSERT_FALSE(share) << c.label;
      // The length pins the rest of the message without repeating it, so rewording the error text
      // means updating this number too.
      EXPECT_EQ(share.error().size(), 169u) << c.label;
      EXPECT_EQ(share.error().rfind("No packet capture covers this fight.", 0), 0u) << c.label;
    }
  }
}

TEST(SharePackage, EnvelopeParticipantsAnchorsAndForm) {
  FightRecord rec = fight(kStart, 0);
  rec.app_version = "0.1.0";
  // A negative total is passed on as it is; the JSON check below looks for -5.
  rec.total_damage = -5;
  rec.details.max_hp = 123;
  DetailsActorSummary a, b, c;
  a.actor_id = 1, a.job_id = 11, a.dbid = 4242, a.server_id = 3;
  b.actor_id = 2, b.job_id = 12;
  c.actor_id = 3, c.job_id = 13;  // no skill row
  rec.actors = {a, b, c};
  const int values[] = {900, 800, 700, 600, 500, 400, 300, 200, 100};
  for (int i = 0; i < 9; ++i) {
    DetailSkillEntry row;
    // Rows 0 to 4 go to actor 2 and sum to 900 + 800 + 700 + 600 + 500 = 3500; rows 5 to 8 go to
    // actor 1 and sum to 1000. The actors are listed as 1, 2, 3, so finding actor 2 first shows
    // that participants are ordered by damage.
    row.actor_id = i < 5 ? 2 : 1;
    row.dmg = values[i];
    row.max_dmg = i == 0 ? 900 : 0;  // a duplicate value and zeros are left out
    rec.details.skills.push_back(row);
  }
  const ByteVec slice = {'Q', 'X', 'E', 'S'};
  auto env = build_share_envelope(rec, slice);
  ASSERT_EQ(env.participants.size(), 3u);
  EXPECT_EQ(env.participants[0].damage, 3500);  // actor 2 first
  EXPECT_EQ(env.participants[0].slot, 1u);
  EXPECT_EQ(env.participants[1].damage, 1000);
  EXPECT_EQ(env.participants[1].account_ref, "5e2e3da4a69486d8c2f9f0060abe1eb1003b0aad9a8b65c78551d1a55bd8c665");
  // An actor without a skill row still appears as a participant, with damage 0.
  EXPECT_EQ(env.participants[2].damage, 0);
  EXPECT_EQ(env.participants[1].dps, 1000.0 * 1000);  // duration 0 counts as 1 ms
  // Anchor digests computed with Python's hashlib over the same bytes.
  EXPECT_EQ(env.anchors, (std::vector<std::string>{"8632a9c212e2b60a143eda0a13924debf5c7ca57d423ed2a88bf7b4a61cf2c78",
                                                   "dd4862245c8a03b1ecfb6621fae986677912634d3469b51d8532d2064ff40455"}));
  EXPECT_TRUE(env.evidence.present);
  EXPECT_EQ(env.evidence.bytes, 4u);

  const std::string text = env.to_json_pretty();
  EXPECT_NE(text.find("\"totalDamage\": -5,"), std::string::npos);
  // The line feed right after the value means that no comma follows, so dps is the last member of
  // its object. A zero is written as 0.0.
  EXPECT_NE(text.find("\"dps\": 0.0\n"), std::string::npos);
  EXPECT_NE(text.find("\"accountRef\": \"5e2e"), std::string::npos);
  // Actors 2 and 3 are given no server id; the text must not show them with a made-up id of 0.
  EXPECT_EQ(text.find("\"serverId\": 0"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.rfind("{\n  \"appVersion\": \"0.1.0\",\n  \"parserVersion\": \"1.0.0\",", 0), 0u);

  FightRecord none = fight();
  EXPECT_TRUE(build_share_envelope(none, {}).anchors.empty());
  // An empty list of anchors is still written as [], so the key is present in either case.
  EXPECT_NE(build_share_envelope(none, {}).to_json_pretty().find("\"anchors\": [],"), std::string::npos);
}

TEST(SharePackage, WritesTheThreeFilesWithoutNames) {
  TempDir tmp;
  const fs::path dir_path = tmp.path();
  FightHistory history(dir_path);
  FightRecord rec = fight();
  ASSERT_TRUE(history.save_fight(rec));
  write_text(dir_path / "packets_20251206_144640.txt",
             "# header\n" + log_line(kStart + 100, zone_change_with("Serah")) +
                 // A roster gives its members' character ids, which the slice must not carry.
                 log_line(kStart + 150, message(0x0101, roster(0, 2, {{.slot = 1, .name = "Mirelle"}, {.slot = 2, .name = "Kadrin"}}))) +
                 log_line(kStart + 200, damage_message({hit(1000, 2000, 11'010'000, 500)})) +
                 log_line(kStart + 300, zone_change_with("Kirin")));
  const auto logs = list_packet_logs(dir_path);
  auto preview = write_share_package(rec, logs, dir_path / "share-preview");
  ASSERT_TRUE(preview) << preview.error();
  // The uncompressed file is read back from disk, so the checks below see the bytes as written and
  // not a copy in memory.
  const auto slice = read_bytes(dir_path / "share-preview" / (rec.id + ".qxes"));
  ASSERT_GE(slice.size(), 4u);
  EXPECT_EQ(std::string(slice.begin(), slice.begin() + 4), "QXES");
  for (const std::string name : {"Serah", "Kirin", "Mirelle", "Kadrin"})
    EXPECT_EQ(std::search(slice.begin(), slice.end(), name.begin(), name.end()), slice.end()) << name;
  // Every pseudonym stays in the table, each with 0 in place of a character id.
  const auto table = pseudonym_table(slice);
  // Four names went in: two from the zone changes and two from the roster. The roster's own frame
  // is not kept in the slice, yet its names are still learned and listed.
  EXPECT_EQ(table.size(), 4u);
  for (const auto& [pseudonym, value] : table) EXPECT_EQ(value, 0u) << pseudonym;
  auto collected = collect_share_packets(rec, logs);
  ASSERT_TRUE(collected) << collected.error();
  // The same rule is checked on the collected slice in memory, so the ids are already zero before
  // anything is serialized.
  for (const auto& [pseudonym, value] : collected->slice.pseudonyms) EXPECT_EQ(value, 0u) << pseudonym;
  EXPECT_EQ(preview->slice_bytes, slice.size());
  EXPECT_EQ(preview->stats.packets_kept, 3u);  // the roster's frame is of no kept kind
  EXPECT_EQ(preview->sources.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_path / "share-preview" / (rec.id + ".upload.json")));

  // gzip -dc of the compressed file gives the slice back.
  const auto gz = dir_path / "share-preview" / (rec.id + ".qxes.gz");
  // The gzip program serves as an independent decoder, so the test needs it on the PATH. The paths
  // stand in single quotes for the shell and must not contain one themselves.
  const std::string cmd = "gzip -dc '" + gz.string() + "' > '" + (dir_path / "back.bin").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_bytes(dir_path / "back.bin"), slice);

  rec.id = "..\\x";
  // The id becomes part of the file names, so one with a backslash and dots is refused even though
  // the same record was written a moment ago.
  EXPECT_FALSE(write_share_package(rec, logs, dir_path / "share-preview"));
}

TEST(SharePackage, NamesComeFromTheLogsOwnNameRecords) {
  // A player who hits, then the game's entity-name record for that player: the
  // private re-decode learns the name, so the slice can blind it.
  const std::vector<EvidencePacket> packets = {
      {"Client:1:2", damage_message({hit(1000, 5001, 11'010'000, 500)}), kStart},
      {"Client:1:2", message(0x3644, entity_name(5001, "Serah")), kStart + 10},
  };
  const auto names = names_from_packets(packets);
  EXPECT_TRUE(names.contains("Serah"));

  // The window runs from kStart to kStart + 1000 and so holds both packets, including the one at
  // kStart + 10 that carries the name.
  auto slice = build_evidence_slice(packets, kStart, kStart + 1000, names, BlindKey{});
  ASSERT_TRUE(slice) << slice.error().text();
  // The search runs over the serialized bytes, which takes in the pseudonym table as well as the
  // frames.
  const auto bytes = serialize_evidence_slice(*slice);
  EXPECT_FALSE(contains_text(bytes, "Serah"));
}
