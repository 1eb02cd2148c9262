// --dump buffs[:FROM:TO]: the BuffTrack rows of every entity over the replay, or
// over [FROM, TO] (ms since 1970). Rows sit on the root owner of the entity the
// abnormal was on, marked as a summon's when that entity is not its own root.
// Without a window it runs from the earliest start to the last line's time.
#include <algorithm>
#include <charconv>
#include <string>

#include "combat/buff_timelines.hpp"
#include "combat/data_storage.hpp"
#include "combat/summons.hpp"
#include "records/json_writer.hpp"
#include "replay.hpp"

namespace meterdev {
namespace {

bool parse_ms(std::string_view text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

quorrix::Result<std::string> dump_buffs(ReplayContext& ctx) {
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
  const bool windowed = !ctx.argument.empty();
  if (windowed) {
    const auto colon = ctx.argument.find(':');
    if (colon == std::string::npos || !parse_ms(std::string_view(ctx.argument).substr(0, colon), from) ||
        !parse_ms(std::string_view(ctx.argument).substr(colon + 1), to)) {
      return quorrix::Err("the buffs dump takes FROM:TO in ms since 1970, got '" + ctx.argument + "'");
    }
  }
  auto spans = quorrix::build_buff_tracks(*ctx.storage, from, to, {});
  if (!windowed) {
    if (spans.empty() || !ctx.last_line_ms) return std::string("[]");
    from = spans.front().start;  // spans come sorted by start
    to = *ctx.last_line_ms;
  }
  const auto owners = ctx.storage->copy_summon_owners();
  const auto rows = quorrix::buff_rows_over_window(spans, from, to, [&](const quorrix::BuffSpan& s) {
    const auto entity = static_cast<std::int32_t>(s.entity);
    const std::int32_t root = quorrix::resolve_summon_owner(entity, owners);
    return std::optional<quorrix::BuffRowPlace>(quorrix::BuffRowPlace{root, root != entity});
  });
  quorrix::JsonWriter w;
  w.begin_array();
  for (const auto& row : rows) row.write_json(w);
  w.end_array();
  return w.take();
}

DumpRegistrar reg("buffs", dump_buffs);

}  // namespace
}  // namespace meterdev
