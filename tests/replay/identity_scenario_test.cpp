// A party of four with one summon: the packet log is replayed by meter-dev and
// the identity dump and the summon's damage are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "support/identity_records.hpp"
#include "support/packet_log_writer.hpp"
#include "support/stream_builder.hpp"

namespace {

using namespace qxtest;
namespace fs = std::filesystem;

constexpr std::uint32_t kNpc = 40'001;
constexpr std::uint32_t kAnn = 1'001, kBo = 1'002, kCyd = 1'003, kDee = 1'004;
constexpr std::uint32_t kWolf = 5'000;  // Ann's summon
constexpr std::uint16_t kAnyOpcode = 0x0101;

// The process id in the name keeps test processes running at the same time out of each other's
// directory. The destructor also clears up when a failed ASSERT leaves the test early.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("qx_identity_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// The order matters: the four players are named, then the roster puts them in slots, the map
// message carries 123, and the wolf spawns with Ann's key as its parent. The hits come last, when
// the link from 5000 to 1001 is already there to credit the wolf's 500 to Ann.
std::vector<LoggedPacket> party_packets() {
  return {
      {"1704164645000",
       cat({message(kAnyOpcode, self_record(kAnn, "Ann", 1001, 29, 50)),
            message(kAnyOpcode, player_record(kBo, "Bo")), message(kAnyOpcode, player_record(kCyd, "Cyd")),
            message(kAnyOpcode, player_record(kDee, "Dee"))})},
      {"1704164645100",
       message(kAnyOpcode, roster(0, 4,
                                  {{.slot = 1, .name = "Ann", .class_number = 29},
                                   {.slot = 2, .name = "Bo", .server = 1002, .class_number = 5},
                                   {.slot = 3, .name = "Cyd", .class_number = 9},
                                   {.slot = 4, .name = "Dee", .class_number = 13}}))},
      {"1704164645200", message(0x3621, Writer().fill(4).u32(123).fill(2))},
      {"1704164645300", message(0x3640, Writer().raw(spawn_head(kWolf, 0x5F, "Wolfy")).raw(parent_key(kAnn)).fill(4))},
      {"1704164646000",
       cat({damage_message({hit(kNpc, kAnn, 17'010'000, 1'000)}), damage_message({hit(kNpc, kWolf, 10'000, 500)}),
            damage_message({hit(kNpc, kBo, 11'010'000, 700)})})},
  };
}

TEST(IdentityScenario, PartyOfFourWithOneSummon) {
  TempDir dir;
  const fs::path log = dir.path / "packets_20240102_030405.txt";
  write_packet_log(log, party_packets());
  // The dump's name is appended to this prefix for each run, so every dump below comes from a
  // fresh replay of the same log.
  const std::string replay = std::string(QX_METER_DEV) + " replay " + log.string() + " --gamedata " +
                             QX_SOURCE_DIR + "/data --dump ";

  const auto identity = run_command(replay + "identity 2>/dev/null");
  ASSERT_EQ(identity.exit_code, 0) << identity.out;
  const auto id = nlohmann::json::parse(identity.out);
  EXPECT_EQ(id["localPlayerId"], kAnn);
  EXPECT_EQ(id["localNickname"], "Ann");
  // The whole object is compared, so an extra entry fails too: the summon's spawn name, Wolfy,
  // must not turn up among the players.
  EXPECT_EQ(id["nicknames"], nlohmann::json::parse(R"({"1001": "Ann", "1002": "Bo", "1003": "Cyd", "1004": "Dee"})"));
  EXPECT_EQ(id["summonOwners"], nlohmann::json::parse(R"({"5000": 1001})"));
  ASSERT_EQ(id["partyRows"].size(), 4u);
  // Index 1 is slot 2. The dbid equals 1002 * 2^48 + 4660, so its upper 16 bits match the
  // serverId. It is far above 2^53 and has to stay an integer in the JSON, as a double could not
  // hold it exactly.
  EXPECT_EQ(id["partyRows"][1], nlohmann::json::parse(
                                    R"({"name": "Bo", "classId": 0, "serverId": 1002, "slot": 2, "dbid": 282037926664081972})"));
  EXPECT_EQ(id["mapId"], 123);
  EXPECT_EQ(id["dungeonId"], 0);

  // The storage keeps the summon's own row; the meter credits it to its owner.
  const auto targets = run_command(replay + "targets 2>/dev/null");
  ASSERT_EQ(targets.exit_code, 0) << targets.out;
  const auto actors = nlohmann::json::parse(targets.out)["targets"][std::to_string(kNpc)]["actors"];
  // The wolf's hit is still under its own id here; the 500 moves to Ann only in the snapshot.
  EXPECT_EQ(actors[std::to_string(kWolf)]["damage"], 500);
  EXPECT_EQ(actors[std::to_string(kAnn)]["nickname"], "Ann");

  const auto snapshot = run_command(replay + "snapshot:mostDamage 2>/dev/null");
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.out;
  const auto rows = nlohmann::json::parse(snapshot.out)["map"];
  EXPECT_FALSE(rows.contains(std::to_string(kWolf))) << snapshot.out;
  // Ann's own 1000 plus the wolf's 500. Together with the missing wolf row this shows that the
  // damage is moved, neither lost nor counted twice.
  EXPECT_EQ(rows[std::to_string(kAnn)]["amount"], 1'500) << snapshot.out;
  EXPECT_EQ(rows[std::to_string(kAnn)]["nickname"], "Ann");
  EXPECT_EQ(rows[std::to_string(kBo)]["amount"], 700);
}

}  // namespace
