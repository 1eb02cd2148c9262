#pragma once
// Buff and debuff timelines: the tracker's intervals and active entries merged into
// spans per (entity, abnormal, caster's root owner), with the stack count over
// time, and the BuffTrack rows that the details views and stored fights show.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "combat/abnormal_tracker.hpp"
#include "records/buff_track.hpp"

namespace quorrix {

class DataStorage;

struct BuffStep {
  std::int64_t time = 0;
  std::int32_t count = 0;  // intervals that overlap from `time` on
  bool operator==(const BuffStep&) const = default;
};

// One merged stretch during which at least one instance was on.
struct BuffSpan {
  std::optional<std::int64_t> end;  // none: still on at the end of the data
  std::vector<std::uint32_t> skills;
  std::vector<BuffStep> steps;
  std::optional<AbnormalEndReason> end_reason;
  std::uint32_t end_detail = 0;  // of the interval whose end decided end_reason
  std::int64_t start = 0;
  std::uint32_t entity = 0;
  std::uint32_t abnormal_id = 0;
  std::int32_t owner = 0;  // the caster's root owner
  bool passive = false;
  std::uint8_t level = 0;
  bool operator==(const BuffSpan&) const = default;
};

// Root owner of an entity (the summon-owner walk over a copied map).
using RootOwnerOf = std::function<std::int32_t(std::int32_t)>;

// The sweep over copies: `records` are the tracker's intervals and entries that
// touch the window; `ids` empty keeps every entity, otherwise the entities in it
// and their summons.
std::vector<BuffSpan> buff_spans_of(std::vector<AbnormalEntry> records, const RootOwnerOf& root_owner,
                                    const std::unordered_set<std::uint32_t>& ids);

// The spans of the intervals and entries that touch [from, to]. Copies the summon
// owners under the data read lock, then the tracker's records under its mutex,
// one after the other, and sweeps the copies with no lock held.
std::vector<BuffSpan> build_buff_tracks(DataStorage& storage, std::int64_t from, std::int64_t to,
                                        const std::unordered_set<std::uint32_t>& ids);

// The "how" code of a segment that ends with this reason (10: still on).
std::uint8_t buff_end_code(std::optional<AbnormalEndReason> reason, std::uint32_t detail);

// Where a span's row belongs: the entity it is shown on, and whether the span sat
// on a summon of that entity. None drops the span.
struct BuffRowPlace {
  std::int32_t on = 0;
  bool summon = false;
};
using BuffRowPlaceOf = std::function<std::optional<BuffRowPlace>(const BuffSpan&)>;

// BuffTrack rows over [from, to]: segments in ms from `from`, `up` within the
// window; at most 400 rows of at most 400 segments.
std::vector<BuffTrack> buff_rows_over_window(const std::vector<BuffSpan>& spans, std::int64_t from,
                                             std::int64_t to, const BuffRowPlaceOf& place_of);

}  // namespace quorrix
