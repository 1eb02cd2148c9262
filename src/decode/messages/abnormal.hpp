#pragma once
// The abnormal (buff and debuff) messages: 0x382A applied, 0x382B updated,
// 0x382C removed, the own-entity markers and the full lists. Pure decoders.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorrix {

// One abnormal as a message states it.
struct AbnormalRecord {
  bool has_duration = false;
  std::int64_t duration = 0;
  bool has_end = false;
  std::int64_t end = 0;
  std::optional<std::uint32_t> skill;
  std::uint32_t entity = 0;
  std::uint32_t instance = 0;
  std::uint32_t abnormal_id = 0;
  std::uint32_t caster = 0;
  std::uint8_t level = 0;
  bool operator==(const AbnormalRecord&) const = default;
};

struct AbnormalRemoval {
  std::uint32_t instance = 0;
  std::uint8_t status = 0;
  std::optional<std::uint32_t> removing_skill;
  bool operator==(const AbnormalRemoval&) const = default;
};

enum class AbnormalEventKind : std::uint8_t {
  Applied = 0,   // 0x382A
  Updated = 1,   // 0x382B
  Removed = 2,   // 0x382C
  OwnMarker = 3, // 0x3649, 0x364A
  FullList = 4,  // 0x3633, 0x3641, 0x3645
  None = 255,    // not an abnormal message, or its layout did not check out
};

struct AbnormalEvent {
  AbnormalEventKind kind = AbnormalEventKind::None;
  std::uint32_t entity = 0;                 // Removed, FullList
  std::optional<std::uint32_t> own_entity;  // OwnMarker of 0x364A
  bool own_list = false;                    // FullList of 0x3633
  std::vector<AbnormalRecord> records;      // Applied/Updated: one; FullList: the list
  std::vector<AbnormalRemoval> removals;    // Removed
};

inline constexpr std::int64_t kAbnormalNeverEnds = 4'102'412'400'000;   // 2099-12-31 15:00 UTC
inline constexpr std::int64_t kAbnormalEarliest = 1'704'067'200'000;    // 2024-01-01 00:00 UTC
inline constexpr std::int64_t kAbnormalLongest = 34'560'000'000;        // 400 days

// The layouts of the abnormal messages; pure. `message` is a whole frame.
AbnormalEvent decode_abnormal_message(std::span<const std::uint8_t> message);

// What one frame means to the abnormal tracker, which sees every frame.
struct AbnormalFrame {
  enum class Kind : std::uint8_t {
    NoBody,   // no message body: the tracker only prunes
    Other,    // a body that states nothing about abnormals
    Gone,     // 0x3642 with state 3 or 7: `entity` died or left
    MapLoad,  // 0x3621
    Event,    // `event` (of kind None when its layout did not check out)
  };
  Kind kind = Kind::NoBody;
  std::uint32_t entity = 0;
  AbnormalEvent event;
};
AbnormalFrame decode_abnormal_frame(std::span<const std::uint8_t> message);

}  // namespace quorrix
