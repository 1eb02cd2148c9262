#pragma once
// The bundled boss-fight sample: a party of four kills the placeholder data's
// "Ancient Guardian" in three minutes. The local Gladiator, a Templar, a
// Spiritmaster with a fire spirit and a Chanter; the Chanter's mantra on the
// party, bleeding and stuns on the boss, the boss's HP falling to 0 and its
// death. tools/sample-log writes it as samples/boss-fight.txt.
#include <cstdint>
#include <string>
#include <vector>

#include "support/packet_log_writer.hpp"

namespace qxtest {

struct PartyFightMember {
  std::uint32_t entity;
  std::string name;
};

struct PartyBossFight {
  static constexpr std::uint32_t kBossEntity = 40'101;
  static constexpr std::uint32_t kBossCode = 2'400'001;  // a boss in data/i18n/npcs
  static constexpr std::uint32_t kSpiritEntity = 50'301;  // the Spiritmaster's summon
  static constexpr std::int64_t kT0 = 1'704'164'645'000;  // the log header's start time
  static constexpr int kSeconds = 180;                    // hits from kT0 + 1 s, one line a second

  static const std::vector<PartyFightMember>& members();  // the local player first
  // Identities, roster, the boss and the summon, then one line a second.
  static std::vector<LoggedPacket> packets();
  // The boss's maximum HP: everything the party deals, so the last hit kills it.
  static std::int64_t boss_max_hp();
};

}  // namespace qxtest
