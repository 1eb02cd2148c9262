// Commands of the details views. Each request builds a calculator of its own
// over the shared state, so the live meter's calculator is never touched.
#include "app/app_state.hpp"
#include "base/ordered_json.hpp"
#include "app/commands/handlers.hpp"
#include "dps/details_context.hpp"
#include "dps/fight_buffs.hpp"
#include "dps/target_details.hpp"

namespace quorrix::app::commands {

namespace {

// Runs `build` (DpsCalculator& → Result<std::string>, the answer's JSON text as
// the records write it) on the details gate over a fresh calculator.
template <class F> Answer with_fresh_calculator(Call& call, F build) {
  return call.blocking(&call.app().gates().details_job_gate,
                       [app = call.app(), name = call.name(), build = std::move(build)]() -> Result<Json> {
                         auto state = app.state();
                         if (!state) return Err(state_not_managed_text(name));
                         DpsCalculator calculator(state->storage, state->skill_names, state->npc_names,
                                                  state->ping_tracker);
                         return parse_ordered_json(QX_TRY(build(calculator)));
                       });
}

std::uint32_t entity_of(std::int32_t id) { return static_cast<std::uint32_t>(id); }

}  // namespace

Answer get_skill_details(Call& call) {
  const Args& a = call.args();
  auto target = QX_TRY(a.i32("targetId"));
  auto actors = QX_TRY(a.opt_i32_array("actorIds"));
  auto summary_only = QX_TRY(a.opt_boolean("summaryOnly")).value_or(false);
  std::optional<std::vector<std::uint32_t>> actor_ids;
  if (actors) {
    actor_ids.emplace();
    for (auto id : *actors) actor_ids->push_back(entity_of(id));
  }
  return with_fresh_calculator(call, [target, actor_ids = std::move(actor_ids), summary_only](DpsCalculator& calc) -> Result<std::string> {
    return build_target_details(calc, entity_of(target), actor_ids, summary_only).to_json();
  });
}

Answer get_details_context(Call& call) {
  return with_fresh_calculator(call, [](DpsCalculator& calc) -> Result<std::string> {
    return write_details_context(build_details_context(calc));
  });
}

Answer get_fight_buffs(Call& call) {
  auto target = QX_TRY(call.args().i32("targetId"));
  return with_fresh_calculator(call, [target](DpsCalculator& calc) -> Result<std::string> {
    auto buffs = build_fight_buffs(calc, entity_of(target));
    if (!buffs) return std::string("null");
    return buffs->to_json();
  });
}

}  // namespace quorrix::app::commands
