// Three players hit one NPC; the packet log is replayed by meter-dev.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "support/packet_log_writer.hpp"
#include "support/stream_builder.hpp"

namespace {

using namespace qxtest;
namespace fs = std::filesystem;

constexpr std::uint32_t kNpc = 40'001;
constexpr std::uint32_t kGladiator = 1'001;  // skills 11,01x,xxx: class 0
constexpr std::uint32_t kTemplar = 1'002;    // 12,01x,xxx: class 1
constexpr std::uint32_t kRanger = 1'003;     // 14,01x,xxx: class 2

// Each test gets its own directory: the process id keeps parallel runs apart and the test name
// keeps tests in one process apart. Build it only inside a running test, because
// current_test_info() returns null elsewhere. The destructor removes the whole tree, so nothing a
// test needs later may live there.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("qx_replay_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string meter_dev() { return QX_METER_DEV; }

// The scenario's packets; samples/three-players.txt holds the same log.
std::vector<LoggedPacket> three_player_packets() {
  // The timestamps mix ISO text in UTC, epoch milliseconds and ISO text with an offset.
  // 12:04:07.250+09:00 is 03:04:07.250 UTC, or 1704164647250, so the packets stay in time order
  // only if the offset is applied.
  return {
      // Plain frames with filler zeros between them.
      {"2024-01-02T03:04:05.000+00:00",
       cat({damage_message({hit(kNpc, kGladiator, 11'010'000, 1'200)}), repeat(0, 4),
            damage_message({hit(kNpc, kTemplar, 12'010'000, 800), hit(kNpc, kGladiator, 11'020'000, 300)})})},
      // A two-level nested bundle: a bundle holding a frame and a bundle.
      {"1704164646500",
       bundle(cat({damage_message({hit(kNpc, kRanger, 14'010'000, 2'000)}), repeat(0, 2),
                   bundle(cat({damage_message({hit(kNpc, kRanger, 14'010'000, 1'500)}),
                               damage_message({hit(kNpc, kTemplar, 12'010'000, 700)})}))}))},
      // Filler, a plain frame and a bundle in one payload.
      {"2024-01-02T12:04:07.250+09:00",
       cat({repeat(0, 3), damage_message({hit(kNpc, kGladiator, 11'010'000, 1'000)}),
            bundle(damage_message({hit(kNpc, kRanger, 14'010'000, 500)}))})},
  };
}

TEST(ReplayScenario, ThreePlayersOnOneNpc) {
  TempDir dir;
  const fs::path log = dir.path / "packets_20240102_030405.txt";
  const auto packets = three_player_packets();
  // The two extra lines must be skipped and counted without stopping the replay. The second one
  // has a timestamp and a label, yet it still has to count as bad.
  write_packet_log(log, packets, {"not a packet line", "1704164647000|Client:1:2|ABC"});

  // Stderr goes to its own file, so the JSON on stdout parses cleanly and the skip notice can be
  // checked afterwards.
  const auto r = run_command(meter_dev() + " replay " + log.string() + " --dump targets 2>" + (dir.path / "err").string());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto json = nlohmann::json::parse(r.out);
  const auto& npc = json["targets"][std::to_string(kNpc)];
  EXPECT_EQ(npc["totalDamage"], 8'000);
  EXPECT_EQ(npc["firstHitMs"], 1'704'164'645'000);
  EXPECT_EQ(npc["lastHitMs"], 1'704'164'647'250);
  const auto& actors = npc["actors"];
  ASSERT_EQ(actors.size(), 3u);
  struct Expected {
    std::uint32_t actor;
    std::int64_t damage;
    int hits;
    int class_id;
  };
  // Summed by hand from the packets: gladiator 1200 + 300 + 1000, templar 800 + 700, ranger 2000 +
  // 1500 + 500. That makes 8000 damage in 8 hits, the totals checked around this loop. A change to
  // the scenario must change these rows too.
  for (const Expected& e : {Expected{kGladiator, 2'500, 3, 0}, Expected{kTemplar, 1'500, 2, 1},
                            Expected{kRanger, 4'000, 3, 2}}) {
    const auto& a = actors[std::to_string(e.actor)];
    EXPECT_EQ(a["damage"], e.damage) << e.actor;
    EXPECT_EQ(a["hits"], e.hits) << e.actor;
    EXPECT_EQ(a["classId"], e.class_id) << e.actor;
    EXPECT_FALSE(a.contains("nickname"));
  }
  EXPECT_EQ(json["events"], 8);
  EXPECT_EQ(json.size(), 2u);

  std::ifstream err(dir.path / "err");
  const std::string err_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(err_text.find("skipped 2 bad line(s)"), std::string::npos) << err_text;
}

// Set QX_UPDATE_SAMPLES=1 to rewrite the sample after changing the scenario.
TEST(ReplayScenario, SampleLogIsTheScenario) {
  const fs::path sample = fs::path(QX_SOURCE_DIR) / "samples" / "three-players.txt";
  TempDir dir;
  const fs::path fresh = dir.path / "three-players.txt";
  write_packet_log(fresh, three_player_packets());
  // The copy comes before both replays, so an updating run compares the new sample with itself.
  // Any value of the variable turns it on, even an empty one, since only its presence is tested.
  if (std::getenv("QX_UPDATE_SAMPLES")) fs::copy_file(fresh, sample, fs::copy_options::overwrite_existing);
  // Compared by what they replay to, so a different LZ4 encoder cannot fail it.
  const auto expected = run_command(meter_dev() + " replay " + fresh.string() + " --dump targets 2>/dev/null");
  const auto actual = run_command(meter_dev() + " replay " + sample.string() + " --dump targets 2>/dev/null");
  // Without this check, two failed runs with empty output would compare as equal.
  EXPECT_EQ(actual.exit_code, 0);
  EXPECT_EQ(actual.out, expected.out);
}

TEST(ReplayScenario, UnreadableFileIsAnError) {
  TempDir dir;
  const auto r = run_command(meter_dev() + " replay " + (dir.path / "missing.txt").string() + " --dump targets 2>&1");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Failed to read file"), std::string::npos) << r.out;
}

TEST(ReplayScenario, SummaryWithoutDump) {
  TempDir dir;
  const fs::path log = dir.path / "packets.txt";
  // The second packet has an empty payload: it adds to the packet count but gives no damage event,
  // hence 2 packets and 1 event below.
  write_packet_log(log, {{"1704164646500", damage_message({hit(kNpc, kRanger, 14'010'000, 5)})}, {"1704164646600", {}}});
  const auto r = run_command(meter_dev() + " replay " + log.string());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Replay complete. 2 packets, 1 damage events.\n");
}

}  // namespace
