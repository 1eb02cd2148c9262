#pragma once
// Buff and debuff tracker. Every decoded game message passes through it; it keeps
// the abnormals that are on now, keyed by (entity, instance), and turns each
// ending into a closed interval with its reason, from which the buff timelines
// are built. The owner (the combat storage) guards it with a mutex of its own;
// every member here expects that mutex to be held.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/types.hpp"
#include "gamedata/abnormal_catalog.hpp"

namespace quorrix {

// One abnormal; an interval is an entry that has been closed.
struct AbnormalEntry {
  std::optional<std::int64_t> closed_at;
  std::optional<std::int64_t> end;  // end time the server announced
  std::optional<std::uint32_t> skill;
  std::optional<AbnormalEndReason> end_reason;
  // TakenOff: the removing skill; Removed: the status byte; otherwise 0.
  std::uint32_t end_detail = 0;
  std::int64_t start = 0;
  std::uint32_t entity = 0;
  std::uint32_t instance = 0;
  std::uint32_t abnormal_id = 0;
  std::uint32_t caster = 0;
  bool passive = false;  // the message gave it no duration
  std::uint8_t level = 0;
  bool operator==(const AbnormalEntry&) const = default;
};
using AbnormalInterval = AbnormalEntry;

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

class AbnormalTracker {
 public:
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // (entity, instance)
  struct PushOut {
    std::uint32_t entity = 0;
    std::uint32_t instance = 0;
    std::size_t index = 0;  // into intervals()
  };

  // Prunes when due, then applies the message at `now` (the caller reads the clock).
  void on_packet(std::int64_t now, std::span<const std::uint8_t> message);
  void parse_abnormal_message(std::int64_t now, std::span<const std::uint8_t> message);
  void prune_abnormals(std::int64_t cutoff);
  // Back to the initial state, keeping the catalogue and the prune time.
  void reset();
  void install_catalog(AbnormalCatalog catalog) { catalog_ = std::move(catalog); }

  const std::vector<AbnormalInterval>& intervals() const { return intervals_; }
  const std::map<Key, AbnormalEntry>& active() const { return active_; }
  const std::vector<PushOut>& recent_push_outs() const { return recent_push_outs_; }
  std::optional<std::uint32_t> own_entity() const { return own_entity_; }
  const AbnormalCatalog& catalog() const { return catalog_; }
  std::int64_t clock_offset_ms() const { return clock_offset_ms_; }

  // Copies of every interval and active entry that touch [from, to].
  std::vector<AbnormalEntry> collect(std::int64_t from, std::int64_t to) const;

 private:
  void close(std::map<Key, AbnormalEntry>::iterator it, std::int64_t at, AbnormalEndReason reason,
             std::uint32_t detail = 0);
  template <class Pred>
  void close_where(Pred pred, std::int64_t at, AbnormalEndReason reason);
  std::optional<std::int64_t> unseen_close_time(const AbnormalEntry& e) const;
  AbnormalEntry new_entry(std::int64_t now, const AbnormalRecord& r) const;
  void refresh_or_open(std::int64_t now, const AbnormalRecord& r);
  void apply_applied(std::int64_t now, const AbnormalRecord& r);
  void apply_updated(std::int64_t now, const AbnormalRecord& r);
  void apply_removed(std::int64_t now, const AbnormalEvent& ev);
  void apply_full_list(std::int64_t now, const AbnormalEvent& ev);

  std::vector<AbnormalInterval> intervals_;
  std::vector<PushOut> recent_push_outs_;
  std::optional<std::uint32_t> own_entity_;
  // Ordered by key, so one entity's entries are one range and closes are deterministic.
  std::map<Key, AbnormalEntry> active_;
  AbnormalCatalog catalog_;
  std::int64_t clock_offset_ms_ = 0;
  std::int64_t last_sweep_ms_ = 0;
  std::int64_t last_message_ms_ = 0;
  std::int64_t last_prune_ms_ = INT64_MIN;
};

}  // namespace quorrix
