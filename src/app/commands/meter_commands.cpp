// Commands of the live meter.
#include "app/app_state.hpp"
#include "base/ordered_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/fight_saving.hpp"
#include "dps/snapshot.hpp"
#include "combat/nicknames.hpp"

namespace quorrix::app::commands {

Answer get_dps_snapshot(Call& call) {
  return call.blocking(&call.app().gates().details_job_gate, [app = call.app()]() -> Result<Json> {
    auto state = app.state();
    if (!state) return Err(state_not_managed_text("get_dps_snapshot"));
    // Uses the live calculator, not a fresh one. The lock is a temporary that ends with this
    // statement, so the JSON is written without holding it.
    DpsSnapshot snapshot = state->calculator->lock()->compute_snapshot();
    return parse_ordered_json(dps_snapshot_json(snapshot));
  });
}

Answer set_target_mode(Call& call) {
  auto state = QX_TRY(call.state());
  auto mode = QX_TRY(call.args().string("mode"));
  state->calculator->lock()->set_target_mode(mode);
  return nullptr;
}

Answer reset_combat(Call& call) {
  auto state = QX_TRY(call.state());
  // Must come before the reset, while the calculator still holds the fights to be saved.
  flush_fights_before_clear(call.app());
  state->calculator->lock()->reset_calculator(true);
  forget_local_player(*state->storage);
  // Each lock here lasts for its own statement, so the calculator's is already released when the
  // storage is locked for writing.
  state->storage->write()->party_roster_stale = true;
  return nullptr;
}

}  // namespace quorrix::app::commands
