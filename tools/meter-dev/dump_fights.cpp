// --dump fights[:force]: the finished boss and training-dummy fights the history
// would take after the replay, as one array of fight records.
#include "details_dumps.hpp"
#include "dps/boss_fights.hpp"
#include "records/json_writer.hpp"

namespace {

quorrix::Result<std::string> dump_fights(meterdev::ReplayContext& ctx) {
  if (!ctx.argument.empty() && ctx.argument != "force") {
    return quorrix::Err("the fights dump takes nothing or 'force', got '" + ctx.argument + "'");
  }
  std::optional<quorrix::ClockOverrideGuard> clock;
  meterdev::set_replay_clock(ctx, clock);
  auto calc = meterdev::replay_calculator(ctx);
  quorrix::JsonWriter w;
  w.begin_array();
  for (const auto& fight : quorrix::snapshot_boss_fights(calc, ctx.argument == "force")) fight.write_json(w);
  w.end_array();
  return w.take();
}

meterdev::DumpRegistrar reg("fights", dump_fights);

}  // namespace
