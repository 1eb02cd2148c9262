/*
 * Applies decoded abnormal frames to two stores: open entries in active_, and closed ones appended
 * to intervals_. on_frame prunes old intervals when due, then apply_frame closes overdue entries
 * and hands the event to the handler for its kind. End times arrive on the server's clock, and
 * clock_offset_ms_, measured from applied records, moves them to the local one. recent_push_outs_
 * holds indexes into intervals_, so intervals may be appended freely, but whatever removes some
 * must renumber those indexes.
 */
#include "combat/abnormal_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorrix {
namespace {

using i128 = __int128;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Stream values are arbitrary: sums are formed wide, and a result outside the
// 64-bit range is "no value", never a wrapped one.
std::optional<std::int64_t> fit(i128 v) {
  if (v < kI64Min || v > kI64Max) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::int64_t saturate(i128 v) { return v < kI64Min ? kI64Min : v > kI64Max ? kI64Max : static_cast<std::int64_t>(v); }

}  // namespace

void AbnormalTracker::on_packet(std::int64_t now, std::span<const std::uint8_t> message) {
  on_frame(now, decode_abnormal_frame(message));
}

// The entry is moved out before the erase, which invalidates this one iterator and no other.
// Appending at the back keeps the indexes in recent_push_outs_ right, and apply_applied relies on
// the new interval being the last.
void AbnormalTracker::close(std::map<Key, AbnormalEntry>::iterator it, std::int64_t at,
                            AbnormalEndReason reason, std::uint32_t detail) {
  AbnormalEntry e = std::move(it->second);
  active_.erase(it);
  e.closed_at = at;
  e.end_reason = reason;
  e.end_detail = detail;
  intervals_.push_back(std::move(e));
}

template <class Pred>
void AbnormalTracker::close_where(Pred pred, std::int64_t at, AbnormalEndReason reason) {
  for (auto it = active_.begin(); it != active_.end();) {
    // The successor is taken first because close() erases `it`.
    auto next = std::next(it);
    if (pred(it->second)) close(it, at, reason);
    it = next;
  }
}

// When the announced end (on the local clock) has passed: the time to close at.
std::optional<std::int64_t> AbnormalTracker::unseen_close_time(const AbnormalEntry& e) const {
  if (!e.end) return std::nullopt;
  auto local_end = fit(i128{*e.end} + clock_offset_ms_);
  if (!local_end) return std::nullopt;
  // An interval must not end before it starts: with an announced end of 1'000, an offset of 200
  // and a start of 1'500 it closes at 1'500, with length zero.
  return std::max(*local_end, e.start);
}

void AbnormalTracker::on_frame(std::int64_t now, const AbnormalFrame& frame) {
  // Prunes on the first frame, then once a minute has passed, and at once if the clock went back.
  // Intervals closed more than 30 minutes before `now` are dropped.
  if (now < last_prune_ms_ || now >= saturate(i128{last_prune_ms_} + 60'000)) {
    prune_abnormals(saturate(i128{now} - 1'800'000));
    last_prune_ms_ = now;
  }
  apply_frame(now, frame);
}

void AbnormalTracker::apply_frame(std::int64_t now, const AbnormalFrame& frame) {
  if (frame.kind == AbnormalFrame::Kind::NoBody) return;

  // At most once a second, closes entries whose announced end passed over two seconds ago without
  // a removal message. The grace delays the decision, not the recorded end: with an end of 10'000
  // and an offset of 300, the entry closes once `now` exceeds 12'300, but at 10'300. The
  // dereference below holds because the sum lies under `now` and the offset is not negative, so it
  // fits 64 bits.
  if (i128{now} >= i128{last_sweep_ms_} + 1'000) {
    last_sweep_ms_ = now;
    for (auto it = active_.begin(); it != active_.end();) {
      auto next = std::next(it);
      const auto& e = it->second;
      if (e.end && i128{*e.end} + clock_offset_ms_ + 2'000 < now) {
        close(it, *unseen_close_time(e), AbnormalEndReason::Unseen);
      }
      it = next;
    }
  }
  // A push-out can be relabelled just by frames that carry the same `now`; the first frame with
  // another time empties the list.
  if (now != last_message_ms_) {
    recent_push_outs_.clear();
    last_message_ms_ = now;
  }

  switch (frame.kind) {
    case AbnormalFrame::Kind::Gone:
      close_where([&](const AbnormalEntry& e) { return e.entity == frame.entity; }, now, AbnormalEndReason::Gone);
      return;
    case AbnormalFrame::Kind::MapLoad:
      // The own entity keeps its abnormals across a map load. While it is unknown, everything is
      // closed.
      close_where([&](const AbnormalEntry& e) { return !own_entity_ || e.entity != *own_entity_; }, now,
                  AbnormalEndReason::MapLoad);
      return;
    case AbnormalFrame::Kind::Event: break;
    default: return;
  }

  const AbnormalEvent& ev = frame.event;
  switch (ev.kind) {
    case AbnormalEventKind::Applied: apply_applied(now, ev.records.front()); break;
    case AbnormalEventKind::Updated: apply_updated(now, ev.records.front()); break;
    case AbnormalEventKind::Removed: apply_removed(now, ev); break;
    case AbnormalEventKind::OwnMarker:
      if (ev.own_entity) own_entity_ = ev.own_entity;
      break;
    case AbnormalEventKind::FullList: apply_full_list(now, ev); break;
    case AbnormalEventKind::None: break;
  }
}

// A new entry: it began when the server says (end − duration, on the local clock),
// unless that lies in the future or outside the 64-bit range; then now.
AbnormalEntry AbnormalTracker::new_entry(std::int64_t now, const AbnormalRecord& r) const {
  AbnormalEntry e;
  e.start = now;
  if (r.has_duration && r.has_end) {
    // An end of 50'000 with a duration of 20'000 and an offset of 200 gives a start of 30'200.
    auto began = fit(i128{r.end} - r.duration + clock_offset_ms_);
    if (began && *began <= now) e.start = *began;
  }
  e.end = r.has_end ? std::optional<std::int64_t>(r.end) : std::nullopt;
  e.skill = r.skill;
  e.entity = r.entity;
  e.instance = r.instance;
  e.abnormal_id = r.abnormal_id;
  e.caster = r.caster;
  e.passive = !r.has_duration;
  e.level = r.level;
  return e;
}

// Updates the end, the level and, when the record names one, the skill; start, caster and abnormal
// id stay. A caller that wants a change in those to begin a new interval must close the entry
// first, as apply_updated does for the caster and apply_full_list for the abnormal id.
void AbnormalTracker::refresh_or_open(std::int64_t now, const AbnormalRecord& r) {
  const Key key{r.entity, r.instance};
  if (auto it = active_.find(key); it != active_.end()) {
    auto& e = it->second;
    e.end = r.has_end ? std::optional<std::int64_t>(r.end) : std::nullopt;
    e.level = r.level;
    if (r.skill) e.skill = r.skill;
    return;
  }
  active_.emplace(key, new_entry(now, r));
}

void AbnormalTracker::apply_applied(std::int64_t now, const AbnormalRecord& r) {
  const Key key{r.entity, r.instance};
  // The key has to be free before the emplace at the end, which would leave an existing entry in
  // place.
  if (auto it = active_.find(key); it != active_.end()) close(it, now, AbnormalEndReason::Removed, 0);
  if (r.has_duration && r.has_end) {
    // The record should have begun when it arrived, so the difference is taken as clock offset: an
    // end of 70'000, a duration of 60'000 and a `now` of 10'250 give 250. The clamp turns a
    // negative lag into 0 and one of 5'000 into 1'000.
    const i128 lag = i128{now} - (i128{r.end} - r.duration);
    clock_offset_ms_ = static_cast<std::int64_t>(std::clamp<i128>(lag, 0, 1'000));
  }
  // Makes room under the stack limit; an abnormal without a catalogue entry has none. The
  // iterators are collected first, and closing one leaves the others valid.
  if (auto limit = catalog_.find(r.abnormal_id); limit != catalog_.end()) {
    std::vector<std::map<Key, AbnormalEntry>::iterator> stacks;
    for (auto it = active_.lower_bound({r.entity, 0}); it != active_.end() && it->first.first == r.entity; ++it) {
      if (it->second.abnormal_id == r.abnormal_id) stacks.push_back(it);
    }
    std::sort(stacks.begin(), stacks.end(), [](const auto& a, const auto& b) {
      const auto ka = std::pair{a->second.start, static_cast<std::int32_t>(a->second.instance)};
      const auto kb = std::pair{b->second.start, static_cast<std::int32_t>(b->second.instance)};
      return ka < kb;
    });
    const std::int64_t n = static_cast<std::int64_t>(stacks.size());
    // With a limit of 3 and 3 stacks on, 3 + 1 - 3 = 1, so the oldest goes. The outer min matters
    // for a limit of 0, where the sum asks for one more stack than exists.
    const std::int64_t excess = std::min<std::int64_t>(n, std::max<std::int64_t>(0, n + 1 - limit->second));
    for (std::int64_t i = 0; i < excess; ++i) {
      auto it = stacks[static_cast<std::size_t>(i)];
      const std::uint32_t instance = it->second.instance;
      close(it, now, AbnormalEndReason::PushedOut);
      // Remembers where the interval landed, so that a removal at the same time can replace
      // PushedOut with the reason the server gives.
      recent_push_outs_.push_back({r.entity, instance, intervals_.size() - 1});
    }
  }
  AbnormalEntry fresh = new_entry(now, r);
  // An applied record starts now, even where new_entry dated it back; the earlier start is for
  // entries first met in an update or a list.
  fresh.start = now;
  active_.emplace(key, std::move(fresh));
}

void AbnormalTracker::apply_updated(std::int64_t now, const AbnormalRecord& r) {
  const Key key{r.entity, r.instance};
  if (auto it = active_.find(key); it != active_.end() && it->second.caster != r.caster) {
    // Copied before close() moves the entry away. The copy carries skill and the other fields over
    // to the new caster's interval, and refresh_or_open then updates it from the record.
    AbnormalEntry again = it->second;
    close(it, now, AbnormalEndReason::Recast);
    again.caster = r.caster;
    again.start = now;
    active_.emplace(key, std::move(again));
  }
  refresh_or_open(now, r);
}

void AbnormalTracker::apply_removed(std::int64_t now, const AbnormalEvent& ev) {
  for (const auto& item : ev.removals) {
    AbnormalEndReason reason = AbnormalEndReason::Removed;
    std::uint32_t detail = item.status;
    // A removing skill outweighs the status byte; without one, status 1 means expired, and other
    // values are kept as the detail.
    if (item.removing_skill) {
      reason = AbnormalEndReason::TakenOff;
      detail = *item.removing_skill;
    } else if (item.status == 1) {
      reason = AbnormalEndReason::Expired;
      detail = 0;
    }
    if (auto it = active_.find({ev.entity, item.instance}); it != active_.end()) {
      close(it, now, reason, detail);
      continue;
    }
    // The instance is not on, but it may have been pushed out at this same time. Its reason and
    // detail are replaced, while the closing time stays.
    for (const auto& p : recent_push_outs_) {
      if (p.entity == ev.entity && p.instance == item.instance) {
        intervals_[p.index].end_reason = reason;
        intervals_[p.index].end_detail = detail;
        break;
      }
    }
  }
}

void AbnormalTracker::apply_full_list(std::int64_t now, const AbnormalEvent& ev) {
  if (ev.own_list) own_entity_ = ev.entity;
  for (auto it = active_.lower_bound({ev.entity, 0}); it != active_.end() && it->first.first == ev.entity;) {
    auto next = std::next(it);
    const auto& e = it->second;
    const bool listed = std::any_of(ev.records.begin(), ev.records.end(),
                                    [&](const AbnormalRecord& r) { return r.instance == e.instance; });
    if (!listed) {
      auto unseen_at = unseen_close_time(e);
      // unseen_at is tested first, as it is empty whenever the entry has no end to dereference. No
      // two-second grace applies here, since the list itself shows the entry is gone.
      const bool ran_out = unseen_at && i128{*e.end} + clock_offset_ms_ <= now;
      if (ran_out) close(it, *unseen_at, AbnormalEndReason::Unseen);
      else close(it, now, AbnormalEndReason::NotListed);
    }
    it = next;
  }
  for (const auto& r : ev.records) {
    // The instance number now belongs to another abnormal. Without this close, refresh_or_open
    // would keep the old abnormal id.
    if (auto it = active_.find({r.entity, r.instance}); it != active_.end() && it->second.abnormal_id != r.abnormal_id) {
      close(it, now, AbnormalEndReason::Removed, 0);
    }
    refresh_or_open(now, r);
  }
}

void AbnormalTracker::prune_abnormals(std::int64_t cutoff) {
  // Maps old positions to new ones while the vector is compacted in place, in order. If the second
  // of four intervals is dropped, it holds 0, SIZE_MAX, 1, 2.
  std::vector<std::size_t> new_index(intervals_.size(), SIZE_MAX);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < intervals_.size(); ++i) {
    if (intervals_[i].closed_at && *intervals_[i].closed_at < cutoff) continue;
    new_index[i] = kept;
    if (kept != i) intervals_[kept] = std::move(intervals_[i]);
    ++kept;
  }
  intervals_.resize(kept);
  // A push-out whose interval was dropped has nothing left to relabel.
  std::erase_if(recent_push_outs_, [&](PushOut& p) {
    if (p.index >= new_index.size() || new_index[p.index] == SIZE_MAX) return true;
    p.index = new_index[p.index];
    return false;
  });
}

void AbnormalTracker::reset() {
  intervals_.clear();
  recent_push_outs_.clear();
  active_.clear();
  own_entity_.reset();
  clock_offset_ms_ = 0;
  last_sweep_ms_ = 0;
  last_message_ms_ = 0;
}

std::vector<AbnormalEntry> AbnormalTracker::collect(std::int64_t from, std::int64_t to) const {
  std::vector<AbnormalEntry> out;
  // Both bounds are inclusive, and an open entry has no upper end. The result lists closed
  // intervals before active entries, so it is not in time order.
  auto touches = [&](const AbnormalEntry& e) { return e.start <= to && (!e.closed_at || *e.closed_at >= from); };
  for (const auto& e : intervals_) {
    if (touches(e)) out.push_back(e);
  }
  for (const auto& [key, e] : active_) {
    if (touches(e)) out.push_back(e);
  }
  return out;
}

}  // namespace quorrix
