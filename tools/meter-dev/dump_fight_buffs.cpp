// --dump fight-buffs:TARGET: the buff rows of one target's fight; null without a record.
#include "details_dumps.hpp"
#include "dps/fight_buffs.hpp"

namespace {

quorrix::Result<std::string> dump_fight_buffs(meterdev::ReplayContext& ctx) {
  auto target = meterdev::parse_target(ctx.argument, "fight-buffs");
  if (!target) return quorrix::Err(target.error());
  std::optional<quorrix::ClockOverrideGuard> clock;
  meterdev::set_replay_clock(ctx, clock);
  auto calc = meterdev::replay_calculator(ctx);
  const auto buffs = quorrix::build_fight_buffs(calc, *target);
  return buffs ? buffs->to_json() : std::string("null");
}

meterdev::DumpRegistrar reg("fight-buffs", dump_fight_buffs);

}  // namespace
