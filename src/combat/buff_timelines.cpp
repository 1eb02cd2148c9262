/*
 * Turns abnormal entries into merged spans, and spans into display rows. buff_spans_of groups the
 * entries by entity, abnormal and the caster's root owner, and sweeps each group's starts and ends
 * in time order to get the stack count. buff_rows_over_window then fits the spans to a window,
 * gathers them by the place the caller assigns and writes their segments as text. Both work on
 * data passed in, and results are sorted so that equal input gives equal output.
 */
#include "combat/buff_timelines.hpp"

#include "combat/data_storage.hpp"
#include "combat/summons.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <tuple>

namespace quorrix {
namespace {

using i128 = __int128;

// Ids are ordered and looked up as signed numbers, so 0xFFFFFFFF becomes -1 and sorts before 0.
std::int32_t as_i32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

std::optional<std::int64_t> fit(i128 v) {
  if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

struct Event {
  std::int64_t time;
  int delta;
  const AbnormalEntry* record;
};

// Walks the events with a running count and emits a span each time the count returns to zero.
// Intervals 100 to 300 and 200 to 500 give one span from 100 to 500 with the steps (100, 1), (200,
// 2), (300, 1), (500, 0). `key` supplies the group's fields for each span.
void sweep_group(const std::vector<const AbnormalEntry*>& records, std::vector<BuffSpan>& out,
                 const BuffSpan& key) {
  std::vector<Event> events;
  events.reserve(records.size() * 2);
  for (const auto* r : records) {
    events.push_back({r->start, +1, r});
    if (r->closed_at) events.push_back({*r->closed_at, -1, r});
  }
  // Ends before starts at one time, so back-to-back instances make one stretch.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return std::tie(a.time, a.delta) < std::tie(b.time, b.delta);
  });

  std::optional<BuffSpan> open;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < events.size();) {
    const std::int64_t t = events[i].time;
    std::size_t j = i;
    std::int64_t sum = 0;
    while (j < events.size() && events[j].time == t) sum += events[j++].delta;
    // The events of one moment are summed before the count is tested. If one instance ends at 300
    // and the next starts at 300, the sum is 0, the count stays 1 and the span goes on.
    total = std::max<std::int64_t>(0, total + sum);
    if (total == 0 && !open) {
      i = j;
      continue;
    }
    if (!open) {
      open = key;
      open->start = t;
    }
    for (std::size_t k = i; k < j; ++k) {
      const AbnormalEntry& r = *events[k].record;
      if (events[k].delta > 0) {
        // Skills stay unique and in order of first appearance; the row builder shows the front
        // one.
        if (r.skill && std::find(open->skills.begin(), open->skills.end(), *r.skill) == open->skills.end()) {
          open->skills.push_back(*r.skill);
        }
        open->level = std::max(open->level, r.level);
        if (r.passive) open->passive = true;
      } else {
        // Each end overwrites the one before, so a finished span carries the reason of its last
        // end.
        open->end_reason = r.end_reason;
        open->end_detail = r.end_detail;
      }
    }
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
    // A step is stored when the count changes; a swap at one moment adds none.
    if (open->steps.empty() || open->steps.back().count != count) open->steps.push_back({t, count});
    if (total == 0) {
      open->end = t;
      out.push_back(std::move(*open));
      open.reset();
    }
    i = j;
  }
  // The count did not return to zero, so the span is still on. A reason left by an instance that
  // ended earlier must not pass for the end of the whole span.
  if (open) {
    open->end_reason.reset();
    open->end_detail = 0;
    out.push_back(std::move(*open));
  }
}

}  // namespace

std::vector<BuffSpan> buff_spans_of(std::vector<AbnormalEntry> records, const RootOwnerOf& root_owner,
                                    const std::unordered_set<std::uint32_t>& ids) {
  std::stable_sort(records.begin(), records.end(), [](const AbnormalEntry& a, const AbnormalEntry& b) {
    return std::tuple(a.start, as_i32(a.entity), as_i32(a.instance)) <
           std::tuple(b.start, as_i32(b.entity), as_i32(b.instance));
  });

  using GroupKey = std::tuple<std::int32_t, std::uint32_t, std::int32_t>;  // entity, abnormal, owner
  // The groups point into `records`, which must not be resized or reordered from here on.
  std::map<GroupKey, std::vector<const AbnormalEntry*>> groups;
  for (const auto& r : records) {
    if (!ids.empty() && !ids.contains(r.entity) &&
        !ids.contains(static_cast<std::uint32_t>(root_owner(as_i32(r.entity))))) {
      continue;
    }
    // Drops intervals of zero length. An active entry has an empty closed_at, which does not equal
    // any start, so it stays.
    if (r.closed_at == r.start) continue;
    groups[{as_i32(r.entity), r.abnormal_id, root_owner(as_i32(r.caster))}].push_back(&r);
  }

  std::vector<BuffSpan> spans;
  for (const auto& [key, members] : groups) {
    BuffSpan base;
    base.entity = static_cast<std::uint32_t>(std::get<0>(key));
    base.abnormal_id = std::get<1>(key);
    base.owner = std::get<2>(key);
    sweep_group(members, spans, base);
  }
  std::stable_sort(spans.begin(), spans.end(), [](const BuffSpan& a, const BuffSpan& b) {
    return std::tuple(a.start, as_i32(a.entity), a.abnormal_id) < std::tuple(b.start, as_i32(b.entity), b.abnormal_id);
  });
  return spans;
}

std::vector<BuffSpan> build_buff_tracks(DataStorage& storage, std::int64_t from, std::int64_t to,
                                        const std::unordered_set<std::uint32_t>& ids) {
  const auto owners = storage.copy_summon_owners();
  auto records = storage.abnormals()->collect(from, to);
  return buff_spans_of(std::move(records), [&](std::int32_t id) { return resolve_summon_owner(id, owners); }, ids);
}

// Adding 1 to the enum value leaves 0 for a segment that runs straight into another stack count.
// Removed with detail 5 gets a code of its own.
std::uint8_t buff_end_code(std::optional<AbnormalEndReason> reason, std::uint32_t detail) {
  if (!reason) return 10;
  if (*reason == AbnormalEndReason::Removed && detail == 5) return 11;
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(*reason) + 1);
}

std::vector<BuffTrack> buff_rows_over_window(const std::vector<BuffSpan>& spans, std::int64_t from,
                                             std::int64_t to, const BuffRowPlaceOf& place_of) {
  constexpr std::size_t kMaxRows = 400;
  constexpr std::size_t kMaxSegments = 400;
  constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();
  // An empty or reversed window gives no rows, and neither does one whose width exceeds 64 bits.
  if (from >= to) return {};
  const auto window = fit(i128{to} - from);
  if (!window) return {};

  struct Segment {
    std::int64_t start, end;
    std::int32_t stacks;
    std::uint8_t how;
  };
  struct Aggregate {
    std::vector<Segment> segments;
    std::int64_t up = 0;
    std::uint32_t skill = 0;
    bool passive = false;
  };
  using Key = std::tuple<std::int32_t, bool, std::uint32_t, std::int32_t>;  // on, summon, id, by
  std::map<Key, Aggregate> aggregates;

  for (const auto& span : spans) {
    auto place = place_of(span);
    if (!place) continue;
    // The window is half-open here: a span that ends exactly at `from` or starts exactly at `to`
    // is left out.
    if ((span.end && *span.end <= from) || span.start >= to) continue;
    // Spans of different entities can meet in one row, since place_of decides where each is shown.
    // The row takes the first nonzero skill it meets.
    Aggregate& agg = aggregates[{place->on, place->summon, span.abnormal_id, span.owner}];
    if (agg.skill == 0) agg.skill = span.skills.empty() ? 0 : span.skills.front();
    // A passive that covers the whole window makes its row passive: full uptime and no segment
    // text.
    if (span.start <= from && (!span.end || *span.end >= to) && span.passive) {
      agg.passive = true;
      agg.up = *window;
      continue;
    }
    const std::uint8_t end_code = buff_end_code(span.end_reason, span.end_detail);
    // Each step with a nonzero count becomes a segment lasting until the next step. For steps
    // (100, 1), (200, 2), (500, 0) and a window from 150 to 400, the text is
    // "-50,50,1,0;50,250,2,10". The start keeps its offset from before the window, while the end
    // is cut at `to` and then coded 10, still on. Uptime counts the part inside alone: 50 + 200 =
    // 250.
    for (std::size_t i = 0; i < span.steps.size(); ++i) {
      const BuffStep& step = span.steps[i];
      if (step.count == 0) continue;
      std::int64_t next = span.end.value_or(kOpenEnd);
      std::uint8_t how = end_code;
      if (i + 1 < span.steps.size()) {
        next = span.steps[i + 1].time;
        how = span.steps[i + 1].count != 0 ? 0 : end_code;
      }
      if (!(step.time < to && next > from)) continue;
      const std::int64_t clipped_end = std::min(next, to);
      // Offsets from the window start that leave the 64-bit range make no segment.
      const auto seg_start = fit(i128{step.time} - from);
      const auto seg_end = fit(i128{clipped_end} - from);
      if (!seg_start || !seg_end) continue;
      agg.up = static_cast<std::int64_t>(std::min<i128>(i128{agg.up} + clipped_end - std::max(step.time, from),
                                                        std::numeric_limits<std::int64_t>::max()));
      agg.segments.push_back({*seg_start, *seg_end, step.count, next > to ? std::uint8_t{10} : how});
    }
  }

  struct Row {
    BuffTrack track;
    std::int64_t first_start;
  };
  std::vector<Row> rows;
  for (auto& [key, agg] : aggregates) {
    if (!agg.passive && agg.segments.empty()) continue;
    std::stable_sort(agg.segments.begin(), agg.segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start < b.start; });
    // The earliest segments are kept. `up` was summed beforehand, so it still includes those cut
    // here.
    if (agg.segments.size() > kMaxSegments) agg.segments.resize(kMaxSegments);
    Row row;
    row.track.on = std::get<0>(key);
    row.track.summon = std::get<1>(key);
    row.track.id = std::get<2>(key);
    row.track.by = std::get<3>(key);
    row.track.skill = agg.skill;
    row.track.passive = agg.passive;
    // Overlapping spans in one row are each added to `up`, so the sum can exceed the window and is
    // capped.
    row.track.up = std::min(agg.up, *window);
    // A passive row keeps no segments, so it sorts as one without any, whatever
    // its hidden segments began at.
    row.first_start = agg.passive || agg.segments.empty() ? 0 : agg.segments.front().start;
    if (!agg.passive) {
      std::string segs;
      for (const auto& s : agg.segments) {
        if (!segs.empty()) segs += ';';
        segs += std::to_string(s.start) + ',' + std::to_string(s.end) + ',' + std::to_string(s.stacks) + ',' +
                std::to_string(s.how);
      }
      row.track.segs = std::move(segs);
    }
    rows.push_back(std::move(row));
  }
  auto order = [](const Row& a, const Row& b) {
    return std::tuple(a.track.on, a.track.summon, a.track.passive, a.first_start, a.track.id, a.track.by) <
           std::tuple(b.track.on, b.track.summon, b.track.passive, b.first_start, b.track.id, b.track.by);
  };
  if (rows.size() > kMaxRows) {
    // Moves the first 400 rows in display order to the front, so the full sort below handles just
    // those.
    std::nth_element(rows.begin(), rows.begin() + kMaxRows, rows.end(), order);
    rows.resize(kMaxRows);
  }
  std::sort(rows.begin(), rows.end(), order);
  std::vector<BuffTrack> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.track));
  return out;
}

}  // namespace quorrix
