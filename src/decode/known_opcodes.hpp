#pragma once
// The message opcodes this decoder reads (and 0x3600, the keep-alive whose frame
// carries the game's marker bytes). A frame whose body begins with one is
// evidence that a stream is the game's and that it is read in step.
#include <algorithm>
#include <array>
#include <cstdint>

namespace quorrix {

inline constexpr std::array<std::uint16_t, 21> kKnownOpcodes = {
    0x3600,                          // keep-alive, the capture's marker (0E 00 36, 06 00 36)
    0x3621, 0x3623,                  // map, zone change
    0x3633, 0x3640, 0x3641, 0x3642,  // own abnormal list, spawns, entity state
    0x3644, 0x3645, 0x3649, 0x364A,  // entity names, own-entity markers
    0x3804, 0x3805, 0x3806,          // damage, periodic ticks, party scope
    0x382A, 0x382B, 0x382C,          // abnormal applied, updated, removed
    0x383B, 0x383D,                  // bundle markers before a placeholder skill
    0x8D04,                          // summon owner
    0x921B,                          // maximum HP
};

inline constexpr std::uint16_t kKeepAliveOpcode = 0x3600;

constexpr bool is_known_opcode(std::uint16_t opcode) {
  return std::find(kKnownOpcodes.begin(), kKnownOpcodes.end(), opcode) != kKnownOpcodes.end();
}

}  // namespace quorrix
