/*
 * Builds a boss fight as timed packets, writes the game data folder that names its boss, and
 * replays packets into a stream processor. The packets, the expected fight id and the NPC entry
 * take their entity, code and start time from the BossFight, so they agree as long as a test uses
 * one instance for all of them.
 */
#include "support/boss_fight_log.hpp"

#include <fstream>

#include "decode/stream_processor.hpp"
#include "base/clock.hpp"
#include "support/identity_records.hpp"
#include "support/stream_builder.hpp"

namespace qxtest {

namespace {
constexpr std::uint32_t kAnn = 1'001, kBo = 1'002;
constexpr std::uint16_t kAnyOpcode = 0x0101;
}  // namespace

std::vector<LoggedPacket> BossFight::packets() const {
  std::vector<LoggedPacket> p = {
      {std::to_string(t0), cat({message(kAnyOpcode, self_record(kAnn, "Annelise", 1001, 29, 50)),
                                message(kAnyOpcode, player_record(kBo, "Borislav"))})},
      {std::to_string(t0 + 100),
       message(0x3640, Writer().raw(spawn_head(boss_entity, 0x10)).raw(npc_block(boss_code)).fill(4))},
  };
  for (int i = 0; i < hits; ++i) {
    // The first hit lands at t0 + 1,000, the moment fight_id() embeds, so the two offsets must
    // change together. With 25 hits the last one is at t0 + 25,000.
    const std::int64_t t = t0 + 1'000 + i * 1'000;
    p.push_back({std::to_string(t), cat({damage_message({hit(boss_entity, kAnn, 11'010'000, 1'000)}),
                                         damage_message({hit(boss_entity, kBo, 12'010'000, 600)})})});
  }
  return p;
}

std::string BossFight::fight_id() const {
  return "auto_" + std::to_string(boss_entity) + "_" + std::to_string(t0 + 1'000);
}

void write_game_data(const std::filesystem::path& dir, const nlohmann::json& npcs) {
  std::filesystem::create_directories(dir / "i18n" / "skills");
  std::filesystem::create_directories(dir / "i18n" / "npcs");
  std::ofstream(dir / "i18n" / "skills" / "en.json") << "{}";
  std::ofstream(dir / "i18n" / "npcs" / "en.json") << npcs.dump();
}

nlohmann::json boss_npc(const BossFight& fight, const std::string& name) {
  return {{std::to_string(fight.boss_code), {{"name", name}, {"isBoss", true}}}};
}

void feed_packets(quorrix::StreamProcessor& processor, const std::vector<LoggedPacket>& packets) {
  for (const auto& packet : packets) {
    const std::int64_t t = std::stoll(packet.time);
    quorrix::ClockOverrideGuard clock(t);
    processor.time_override = static_cast<std::uint64_t>(t);
    quorrix::process_chunk(processor, packet.payload);
  }
  // This also clears an override the caller had set before, so the processor is not left at the
  // last packet's time.
  processor.time_override.reset();
}

}  // namespace qxtest
