// --dump context: the details context of the replayed fight.
#include "details_dumps.hpp"
#include "dps/details_context.hpp"

namespace {

// Builds the details context from a calculator over the replayed storage; the clock guard is set
// first and lives until the text is written, so everything is computed at one time.
quorrix::Result<std::string> dump_context(meterdev::ReplayContext& ctx) {
  if (!ctx.argument.empty()) return quorrix::Err("the context dump takes no argument, got '" + ctx.argument + "'");
  std::optional<quorrix::ClockOverrideGuard> clock;
  meterdev::set_replay_clock(ctx, clock);
  auto calc = meterdev::replay_calculator(ctx);
  return quorrix::write_details_context(quorrix::build_details_context(calc));
}

meterdev::DumpRegistrar reg("context", dump_context);

}  // namespace
