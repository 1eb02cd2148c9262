// A replayed packet log with stacked buffs, a recast and a map load, dumped as
// buff tracks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "support/abnormal_messages.hpp"
#include "support/packet_log_writer.hpp"

namespace {

using namespace qxtest;
namespace fs = std::filesystem;

constexpr std::int64_t T = 1'750'000'000'000;
constexpr std::uint32_t kPlayer = 100;   // the local player, buffing itself
constexpr std::uint32_t kHelper = 200;   // a second caster
constexpr std::uint32_t kBoss = 500;
constexpr std::uint32_t kMight = 2001;   // stacks at most twice (catalogue below)
constexpr std::uint32_t kWeaken = 3001;  // a debuff on the boss

Abnormal buff(std::uint32_t entity, std::uint32_t instance, std::uint32_t id, std::uint32_t caster,
              std::int64_t applied_at, std::int64_t duration, std::uint8_t level) {
  Abnormal a;
  a.entity = entity;
  a.instance = instance;
  a.id = id;
  a.caster = caster;
  a.level = level;
  return timed(a, duration, applied_at + duration);
}

std::string line_time(std::int64_t at) { return std::to_string(at); }

}  // namespace

// How the tracker sees the log (server times agree with the local clock, so the
// learnt lag stays 0):
//   T        might #1 on the player (skill 11050000), 10 s          stacks 1
//   T+1000   might #2, 10 s                                          stacks 2
//   T+2000   might #3: the limit is 2, so #1 (the oldest) is pushed out; one ends
//            and one begins at the same time, so the count stays 2 and no step is
//            added
//   T+3000   the player puts weaken #7 on the boss, 20 s
//   T+5000   the helper updates weaken #7: another caster, so the player's ends as
//            recast and the helper's begins
//   T+6000   the player's own entity is named
//   T+8000   map load: everything but the own entity's ends (the helper's weaken)
//   T+9000   might #2 expires by a removal list                      stacks 1
//   T+15000  any message: the sweep finds #3 2 s past its end (T+12000) and closes
//            it as unseen at that end                                stacks 0
// Spans: might on 100 by 100 [T, T+12000] steps 1, 2, 1, 0 ending unseen (how 9);
// weaken on 500 by 100 [T+3000, T+5000] recast (how 4); weaken on 500 by 200
// [T+5000, T+8000] map load (how 6). The whole replay runs from T (the first start)
// to T+15000 (the last line), so pieces count from T and every span lies inside.
// In the window [T+4000, T+10000] might #1 ended before the window and is left
// out (so the track has no skill); #2 and #3 are taken whole, the pieces before
// the window start go negative, and the last piece runs past the window end
// (how 10) and is cut there.
TEST(BuffReplay, StackedBuffsRecastAndMapLoad) {
  const fs::path dir = fs::temp_directory_path() / ("qx_buffs_" + std::to_string(::getpid()));
  fs::create_directories(dir / "gamedata");
  std::ofstream(dir / "gamedata" / "abnormals.json") << R"({"abnormals": {"2001": {"icon": "x", "stacks": 2}}})";

  Abnormal first = buff(kPlayer, 1, kMight, kPlayer, T, 10'000, 1);
  first.skill = 11'050'000;
  Abnormal recast = buff(kBoss, 7, kWeaken, kHelper, T + 5'000, 20'000, 3);
  const std::vector<LoggedPacket> packets = {
      {line_time(T), applied(first)},
      {line_time(T + 1'000), applied(buff(kPlayer, 2, kMight, kPlayer, T + 1'000, 10'000, 2))},
      {line_time(T + 2'000), applied(buff(kPlayer, 3, kMight, kPlayer, T + 2'000, 10'000, 1))},
      {line_time(T + 3'000), applied(buff(kBoss, 7, kWeaken, kPlayer, T + 3'000, 20'000, 1))},
      {line_time(T + 5'000), updated(recast)},
      {line_time(T + 6'000), own_entity(kPlayer)},
      {line_time(T + 8'000), map_load()},
      {line_time(T + 9'000), removed(kPlayer, {{2, 1}})},
      {line_time(T + 15'000), message(0x0101, {})},
  };
  write_packet_log(dir / "packets.txt", packets);
  const std::string base = std::string(QX_METER_DEV) + " replay " + (dir / "packets.txt").string() +
                           " --gamedata " + (dir / "gamedata").string() + " --dump buffs";

  const auto whole = run_command(base + " 2>/dev/null");
  ASSERT_EQ(whole.exit_code, 0);
  EXPECT_EQ(whole.out,
            R"([{"on":100,"id":2001,"by":100,"skill":11050000,"segs":"0,1000,1,0;1000,9000,2,0;9000,12000,1,9","up":12000},)"
            R"({"on":500,"id":3001,"by":100,"segs":"3000,5000,1,4","up":2000},)"
            R"({"on":500,"id":3001,"by":200,"segs":"5000,8000,1,6","up":3000}])"
            "\n");

  const auto window = run_command(base + ":" + std::to_string(T + 4'000) + ":" + std::to_string(T + 10'000) + " 2>/dev/null");
  ASSERT_EQ(window.exit_code, 0);
  EXPECT_EQ(window.out,
            R"([{"on":100,"id":2001,"by":100,"segs":"-2000,5000,2,0;5000,6000,1,10","up":6000},)"
            R"({"on":500,"id":3001,"by":100,"segs":"-1000,1000,1,4","up":1000},)"
            R"({"on":500,"id":3001,"by":200,"segs":"1000,4000,1,6","up":3000}])"
            "\n");

  EXPECT_NE(run_command(base + ":soon 2>/dev/null").exit_code, 0);
  fs::remove_all(dir);
}
