#pragma once
// Hits: message 0x3804 (damage, heal and miss records, also found embedded inside
// other messages) and message 0x3805 (periodic damage and heal ticks).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/types.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

class StreamProcessor;

// A damage record carrying this skill takes its real skill from the bundle context.
inline constexpr std::uint32_t kPlaceholderSkill = 99'745'942;

std::uint32_t normalize_skill_code(const SkillNameTable& skill_names, std::uint32_t code);
bool is_known_skill(const SkillNameTable& skill_names, std::uint32_t code);

// The two answers above, and whether the code is a resource skill, per code, remembered between hits so that decoding
// takes neither the table's lock nor copies of its names. Direct-mapped: codes
// from the network can only evict one another, never grow it. An answer holds
// while the table's version is the one it was read under.
class SkillCodeCache {
 public:
  struct Answer {
    std::uint32_t normalized = 0;
    bool known = false;
    bool resource = false;  // a resource skill's hits are decoded but never recorded
  };
  const Answer& lookup(const SkillNameTable& skill_names, std::uint32_t code);

 private:
  struct Slot {
    std::uint32_t code = 0;
    std::uint64_t version = 0;  // 0: empty; table versions start at 1
    Answer answer;
  };
  static constexpr unsigned kSlotBits = 10;
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

// Appends the codes of hit-flag byte F (shield block, parry, ...) in table order.
void append_hit_flag_codes(std::uint8_t f, HitCodes& out);
std::vector<std::uint8_t> hit_flag_codes(std::uint8_t f);

struct MultiHitBlock {
  std::size_t position = 0;  // after the block
  std::uint32_t count = 0;
  std::uint32_t hits = 0;
  std::uint32_t sum = 0;
};
std::optional<MultiHitBlock> parse_multi_hit_block(Bytes message, std::size_t pos, std::uint32_t u,
                                                   std::uint32_t flags, std::uint32_t damage);

// `message` is one frame, its varint included. True when a record was decoded
// (or, for another message with scan_embedded, an embedded damage message was).
bool parse_damage(StreamProcessor& processor, Bytes message, bool scan_embedded, bool embedded);

void handle_periodic_message(StreamProcessor& processor, Bytes message);

}  // namespace quorrix
