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
#include "decode/messages/abnormal.hpp"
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

class AbnormalTracker {
 public:
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // (entity, instance)
  struct PushOut {
    std::uint32_t entity = 0;
    std::uint32_t instance = 0;
    std::size_t index = 0;  // into intervals()
  };

  // Prunes when due, then applies the frame at `now` (the caller reads the clock).
  void on_frame(std::int64_t now, const AbnormalFrame& frame);
  // The same for a whole frame's bytes.
  void on_packet(std::int64_t now, std::span<const std::uint8_t> message);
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
  void apply_frame(std::int64_t now, const AbnormalFrame& frame);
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
