#pragma once
// What the details dumps share: a calculator over the replayed state, as the
// details commands build one per request, and the TARGET argument.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "dps/dps_calculator.hpp"
#include "gamedata/lookup.hpp"
#include "replay.hpp"

namespace meterdev {

inline quorrix::DpsCalculator replay_calculator(const ReplayContext& ctx) {
  return quorrix::DpsCalculator(ctx.storage, ctx.names ? ctx.names->skill_names : nullptr,
                                ctx.names ? ctx.names->npc_names : nullptr, nullptr);
}

// The clock stands at the last line's time while a dump computes, as it did while
// the line was replayed.
inline void set_replay_clock(const ReplayContext& ctx, std::optional<quorrix::ClockOverrideGuard>& clock) {
  if (ctx.last_line_ms) clock.emplace(*ctx.last_line_ms);
}

// A target id in decimal: unsigned, or signed as the records write it.
inline quorrix::Result<std::uint32_t> parse_target(std::string_view text, std::string_view dump) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < -2'147'483'648LL || v > 4'294'967'295LL) {
    return quorrix::Err("the " + std::string(dump) + " dump takes a target id, got '" + std::string(text) + "'");
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace meterdev
