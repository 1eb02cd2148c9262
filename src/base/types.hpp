#pragma once
// Records that several subsystems pass to one another. Kept free of behaviour so
// that each subsystem can be built and tested on its own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorrix {

// Player class of a skill code or roster entry; 0..8 are the nine classes.
using ClassId = std::uint8_t;
inline constexpr ClassId kNoClass = 255;

// One captured TCP segment, as a capture thread hands it to the dispatch loop.
struct CapturedPacket {
  std::vector<std::uint8_t> payload;  // empty from capture only when it `closes` or is a client's SYN
  std::optional<std::string> device;  // device label
  std::optional<std::string> src_ip;  // dotted decimal
  std::optional<std::string> dst_ip;
  std::uint64_t timestamp_ms = 0;     // Unix ms
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  // FIN or RST: the sender ends the connection. Such a segment comes from
  // capture also without a payload; every other one carries one.
  bool closes = false;
};

// The hit-flag codes of one hit in the order read, held inline: a decoded hit has
// at most nine, and hits are too many to give each a heap block.
class HitCodes {
 public:
  static constexpr std::size_t kCapacity = 15;
  HitCodes() = default;
  HitCodes(std::initializer_list<std::uint8_t> codes) {
    for (std::uint8_t c : codes) push_back(c);
  }
  // Codes beyond the capacity are dropped.
  void push_back(std::uint8_t code) {
    if (size_ < kCapacity) codes_[size_++] = code;
  }
  const std::uint8_t* begin() const { return codes_.data(); }
  const std::uint8_t* end() const { return codes_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(const HitCodes& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

 private:
  std::array<std::uint8_t, kCapacity> codes_{};
  std::uint8_t size_ = 0;
};

// One decoded damage or heal hit, handed from the decoder to the damage recorder.
struct DamageEvent {
  HitCodes specs;                   // hit-flag codes 0..9
  std::uint64_t seq = 0;            // process-wide sequence id, first is 1
  std::uint64_t timestamp = 0;      // Unix ms
  std::uint32_t actor = 0;
  std::uint32_t target = 0;
  std::int32_t damage = 0;
  std::uint32_t skill = 0;
  std::uint32_t kind = 0;
  std::int32_t multi_hit_count = 0;
  std::int32_t multi_hit_damage = 0;
  std::int32_t extra = 0;
  bool is_dot = false;
  std::array<bool, 5> skill_specs{};
};

// One member of the party roster.
struct PartyRow {
  std::string name;
  std::uint64_t combat_power = 0;  // at most 100,000,000
  std::uint64_t dbid = 0;          // upper 16 bits are the server id
  std::int32_t level = 0;          // 1..200
  std::uint32_t gear_score = 0;    // at most 1,000,000
  std::uint16_t server_id = 0;
  std::uint8_t slot = 0;
  ClassId class_id = kNoClass;
  bool operator==(const PartyRow&) const = default;
};

// Why a buff or debuff interval ended.
enum class AbnormalEndReason : std::uint8_t {
  Expired = 0,
  TakenOff = 1,
  Removed = 2,
  Recast = 3,
  Gone = 4,
  MapLoad = 5,
  NotListed = 6,
  PushedOut = 7,
  Unseen = 8,
};

// The parsed supporter roster. The combat state only keeps the handle in force;
// the supporter subsystem reads its fields.
struct SupporterRoster {
  std::string label;                          // salt of the key hashes
  std::unordered_set<std::uint64_t> keys;     // key hashes
  std::uint8_t kind = 0;                      // 0 name, 1 id, 2 name and server
};
using SupporterRosterHandle = std::shared_ptr<const SupporterRoster>;

}  // namespace quorrix
