// Fights saved before combat data is cleared, and by a replay: what reaches
// the history folder and the slices folder, over fights decoded in this
// process and packet logs replayed through the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/fight_saving.hpp"
#include "base/clock.hpp"
#include "pipeline/evidence_ring.hpp"
#include "share/slice_store.hpp"
#include "support/live_app.hpp"

namespace {

namespace fs = std::filesystem;
using qxtest::BossFight;
using qxtest::LiveApp;
using qxtest::LoggedPacket;

std::int64_t time_of(const LoggedPacket& p) { return std::stoll(p.time); }

std::vector<LoggedPacket> merged(std::vector<LoggedPacket> a, const std::vector<LoggedPacket>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return time_of(x) < time_of(y); });
  return a;
}

// A boss and a training dummy fought at once, each 7 s long: short enough
// that, a second after the last hit, either may still be running. A month
// after the other tests' fights, so that the packets kept for slices here
// fall outside their fights.
struct ShortFights {
  static constexpr std::int64_t kMonth = 30LL * 24 * 3'600'000;
  BossFight boss{.boss_entity = 40'001, .boss_code = 2'400'001, .t0 = BossFight{}.t0 + kMonth, .hits = 8};
  BossFight dummy{.boss_entity = 40'002, .boss_code = 2'400'003, .t0 = boss.t0 + 500, .hits = 8};

  nlohmann::json npcs() const {
    return {{std::to_string(boss.boss_code), {{"name", "Ancient Guardian"}, {"isBoss", true}}},
            {std::to_string(dummy.boss_code), {{"name", "Training Dummy"}, {"isDummy", true}}}};
  }
  std::vector<LoggedPacket> packets() const { return merged(boss.packets(), dummy.packets()); }
  std::int64_t last_hit() const { return time_of(packets().back()); }
};

// Both roads that save fights before their data goes take them with force,
// give the boss fight its slice, the training fight none, and remove the
// slices whose fight file is gone.
TEST(FightSaving, BeforeAClearUnfinishedFightsAreSavedAndOnlyBossFightsGetSlices) {
  struct Road {
    const char* what;
    std::function<void(LiveApp&)> save;
  };
  const Road roads[] = {
      {"a flush", [](LiveApp& live) { quorrix::app::flush_fights_before_clear(live.app()); }},
      {"the storage's reset hook, then the clear",
       [](LiveApp& live) {
         live.state().storage->run_reset_hook();
         live.state().storage->clear_combat_data();
         quorrix::app::flush_fights_before_clear(live.app());  // finds nothing; waits for the hook's writes
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    const ShortFights fights;
    qxtest::LiveAppOptions options;
    options.npcs = fights.npcs();
    LiveApp live(options);
    live.feed(fights.packets());
    // The capture keeps what it saw; slices are cut from it.
    for (const auto& p : fights.packets()) quorrix::evidence_ring_push(time_of(p), quorrix::evidence_label(7777, 50123), p.payload);
    const fs::path data = live.data_dir() / "data";
    fs::create_directories(data / "slices");
    qxtest::write_file(quorrix::slice_path(data, "gone"), "x");
    qxtest::write_file(quorrix::slice_meta_path(data, "gone"), "{}");

    {
      quorrix::ClockOverrideGuard second_after(fights.last_hit() + 1'000);
      road.save(live);
    }
    EXPECT_EQ(live.history_ids(), (std::vector<std::string>{fights.boss.fight_id(), fights.dummy.fight_id()}));
    EXPECT_TRUE(fs::exists(quorrix::slice_path(data, fights.boss.fight_id())));
    EXPECT_FALSE(fs::exists(quorrix::slice_path(data, fights.dummy.fight_id())));
    EXPECT_FALSE(fs::exists(quorrix::slice_path(data, "gone")));
    EXPECT_FALSE(fs::exists(quorrix::slice_meta_path(data, "gone")));
  }
}

// replay_file clears the live combat data: the live fight is saved first, and
// the replayed log starts from no names but the bound ones.
TEST(ReplaySaving, TheLiveFightIsSavedBeforeTheReplayAndItsNamesAreGone) {
  LiveApp live;
  live.fight_boss();
  const BossFight replayed{.boss_entity = 40'002, .t0 = live.fight.t0 + 100'000};
  auto packets = replayed.packets();
  packets.erase(packets.begin());  // no identities in the replayed log
  const fs::path log = live.data_dir() / "packets_replayed.txt";
  qxtest::write_packet_log(log, packets);

  const auto answer = live.call("replay_file", {{"filePath", log.string()}});
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> both = {live.fight.fight_id(), replayed.fight_id()};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(live.history_ids(), both);

  auto nickname_of = [&](const std::string& id, std::int32_t actor) -> std::string {
    auto record = live.state().fight_history->load_fight(id);
    if (!record) return "(no record " + id + ")";
    for (const auto& a : record->actors)
      if (a.actor_id == actor) return a.nickname;
    return "(no actor)";
  };
  const std::string live_name = nickname_of(live.fight.fight_id(), 1'002);
  EXPECT_EQ(live_name, "Bo****v");
  EXPECT_NE(nickname_of(replayed.fight_id(), 1'002), live_name);
}

}  // namespace
