#pragma once
// A small boss fight as a packet log, the game data folder that names its boss,
// and feeding such packets straight into a combat state.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/packet_log_writer.hpp"

namespace quorrix {
class StreamProcessor;
}

namespace qxtest {

struct BossFight {
  std::uint32_t boss_entity = 40'001;
  std::uint32_t boss_code = 2'400'001;
  std::int64_t t0 = 1'704'164'645'000;  // the log's first line
  int hits = 25;                         // per player, one a second from t0 + 1 s

  // The two players' identities, the boss's spawn, then the hits: 2 + hits lines.
  std::vector<LoggedPacket> packets() const;
  // The id the history gives the fight.
  std::string fight_id() const;
};

// A game data folder with an empty skill table and this English NPC table
// ({"2400001": {"name": "...", "isBoss": true}, ...}).
void write_game_data(const std::filesystem::path& dir, const nlohmann::json& npcs);
// The NPC table entry of a boss.
nlohmann::json boss_npc(const BossFight& fight, const std::string& name = "Ancient Guardian");

// Decodes each packet at its own time, as the capture would have seen it then.
void feed_packets(quorrix::StreamProcessor& processor, const std::vector<LoggedPacket>& packets);

}  // namespace qxtest
