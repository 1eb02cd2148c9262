// A replay whose read fails after the file's check: the fights decoded up to
// the failure are saved and marked, as at the end of a replay.
#include <gtest/gtest.h>

#include "app/commands/replay_commands.hpp"
#include "decode/stream_processor.hpp"
#include "history/fight_history.hpp"
#include "pipeline/packet_log_replay.hpp"
#include "support/app_under_test.hpp"
#include "support/boss_fight_log.hpp"
#include "support/packet_log_writer.hpp"

namespace {

namespace fs = std::filesystem;
using quorrix::ReplayStats;
using quorrix::Result;
using quorrix::StreamProcessor;

TEST(ReplayReadFailure, TheFightsSoFarAreSavedAndMarked) {
  qxtest::BossFight fight;
  qxtest::TempDir dir;
  qxtest::write_game_data(dir / "game", qxtest::boss_npc(fight));
  qxtest::write_packet_log(dir / "log.txt", fight.packets());
  qxtest::AppUnderTest t({}, dir / "game");

  // The whole fight is read, then the disk fails before the end of the file.
  const quorrix::app::commands::ReplayReader failing = [](const fs::path& path,
                                                          StreamProcessor& processor) -> Result<ReplayStats> {
    auto fed = quorrix::replay_checked_packet_log_file(path, processor);
    if (!fed) return fed;
    return quorrix::Err(std::string("Input/output error"));
  };
  const auto answer = quorrix::app::commands::replay_packet_file(t.app(), (dir / "log.txt").string(), failing);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to read file: Input/output error");

  const auto listed = t.state().fight_history->list_fights();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, fight.fight_id());
  EXPECT_EQ(listed[0].boss_name, "Ancient Guardian");
  // Marked saved: clearing the combat data saves nothing again.
  const auto written = fs::last_write_time(t.data_dir() / "history" / (fight.fight_id() + ".json"));
  ASSERT_TRUE(t.call("reset_combat"));
  EXPECT_EQ(fs::last_write_time(t.data_dir() / "history" / (fight.fight_id() + ".json")), written);
}

}  // namespace
