// --dump snapshot[:MODE]: the meter snapshot that "dps-update" would carry after
// the last line, computed once under that line's time; MODE defaults to bossTargets.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "dps/dps_calculator.hpp"
#include "gamedata/lookup.hpp"
#include "replay.hpp"

namespace {

using namespace quorrix;

constexpr std::array<std::string_view, 6> kModes = {"bossTargets", "mostDamage", "mostRecent",
                                                     "lastHitByMe", "allTargets", "trainTargets"};

Result<std::string> dump_snapshot(meterdev::ReplayContext& ctx) {
  const std::string mode = ctx.argument.empty() ? std::string("bossTargets") : ctx.argument;
  // A typo would silently mean lastHitByMe in the product; here it is refused.
  if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) {
    return Err("unknown target mode '" + mode +
               "' (one of bossTargets, mostDamage, mostRecent, lastHitByMe, allTargets, trainTargets)");
  }
  std::optional<ClockOverrideGuard> clock;
  if (ctx.last_line_ms) clock.emplace(*ctx.last_line_ms);
  DpsCalculator calc(ctx.storage, ctx.names ? ctx.names->skill_names : nullptr,
                     ctx.names ? ctx.names->npc_names : nullptr, nullptr);
  calc.set_target_mode(mode);
  return dps_snapshot_json(calc.compute_snapshot());
}

meterdev::DumpRegistrar reg("snapshot", dump_snapshot);

}  // namespace
