// --dump details:TARGET[:summary]: the skill details of one target, as the details
// view asks for them with no actor filter.
#include "details_dumps.hpp"
#include "dps/target_details.hpp"

namespace {

quorrix::Result<std::string> dump_details(meterdev::ReplayContext& ctx) {
  std::string_view arg = ctx.argument;
  bool summary = false;
  if (auto colon = arg.find(':'); colon != std::string_view::npos) {
    if (arg.substr(colon + 1) != "summary") {
      return quorrix::Err("the details dump takes TARGET or TARGET:summary, got '" + ctx.argument + "'");
    }
    summary = true;
    arg = arg.substr(0, colon);
  }
  auto target = meterdev::parse_target(arg, "details");
  if (!target) return quorrix::Err(target.error());
  std::optional<quorrix::ClockOverrideGuard> clock;
  meterdev::set_replay_clock(ctx, clock);
  auto calc = meterdev::replay_calculator(ctx);
  return quorrix::build_target_details(calc, *target, std::nullopt, summary).to_json();
}

meterdev::DumpRegistrar reg("details", dump_details);

}  // namespace
