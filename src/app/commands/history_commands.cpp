// Commands of the fight history.
#include <fmt/format.h>

#include "app/app_state.hpp"
#include "base/ordered_json.hpp"
#include "app/commands/handlers.hpp"
#include "share/slice_store.hpp"
#include "dps/supporter_roster.hpp"

namespace quorrix::app::commands {

namespace {

Result<FightRecord> read_record(const Json& value) { return FightRecord::from_value(value); }

// Runs on the caller's side, before a job is queued, so a malformed record is rejected without
// taking a turn on the history gate.
Result<FightRecord> record_argument(const Call& call) {
  return call.args().record<FightRecord>("record", read_record);
}

// The supporter marks as the roster loaded now gives them; none without a roster.
void refresh_supporters(FightRecord& record, const DataStorage& storage) {
  SupporterRosterHandle roster = storage.supporter_roster();
  for (auto& actor : record.actors) {
    // With no keys loaded, marks saved in the record are cleared rather than kept.
    if (roster->keys.empty()) {
      actor.is_supporter = false;
      continue;
    }
    // A server id of 0 means the actor carries none, so the record's is used: actor 0 with record
    // 12 looks up 12, while actor 7 stays 7.
    const std::uint16_t server = actor.server_id != 0 ? actor.server_id : record.server_id;
    actor.is_supporter = supporters::is_supporter(*roster, actor.nickname, actor.dbid, server);
  }
}

// The state inside a job; the job's command is rejected without it.
Result<std::shared_ptr<AppState>> job_state(const App& app, std::string_view command) {
  // Looked up when the job runs, not when it is queued, so the job works on the state present at
  // that moment.
  auto state = app.state();
  if (!state) return Err(state_not_managed_text(command));
  return state;
}

}  // namespace

Answer get_fight_history(Call& call) {
  return call.blocking(&call.app().gates().history_job_gate, [app = call.app()]() -> Result<Json> {
    // The command name is written out because the job captures only the app, not the Call. Listing
    // takes no history_lock, unlike saving and deleting.
    auto state = QX_TRY(job_state(app, "get_fight_history"));
    return parse_ordered_json(FightSummary::list_to_json(state->fight_history->list_fights()));
  });
}

Answer save_fight(Call& call) {
  auto record = QX_TRY(record_argument(call));
  return call.blocking(&call.app().gates().history_job_gate,
                       [app = call.app(), record = std::move(record)]() -> Result<Json> {
                         auto state = QX_TRY(job_state(app, "save_fight"));
                         // Held to the end of the job, so a save and a delete can't interleave.
                         std::lock_guard history(state->history_lock);
                         QX_TRY_VOID(state->fight_history->save_fight(record));
                         return nullptr;
                       });
}

Answer load_fight(Call& call) {
  auto id = QX_TRY(call.args().string("id"));
  return call.blocking(&call.app().gates().history_job_gate, [app = call.app(), id = std::move(id)]() -> Result<Json> {
    auto state = QX_TRY(job_state(app, "load_fight"));
    auto record = QX_TRY(state->fight_history->load_fight(id));
    // Changes only the loaded copy being answered; nothing is written back to the store.
    refresh_supporters(record, *state->storage);
    return parse_ordered_json(record.to_json());
  });
}

Answer delete_fight(Call& call) {
  auto id = QX_TRY(call.args().string("id"));
  // The store's id test, done before any job; this answer names the id as it was sent.
  if (!validate_fight_id(id)) return Err(fmt::format("Invalid fight id: {}", id));
  return call.blocking(&call.app().gates().history_job_gate, [app = call.app(), id = std::move(id)]() -> Result<Json> {
    auto state = QX_TRY(job_state(app, "delete_fight"));
    std::lock_guard history(state->history_lock);
    // The slice goes first, under the same lock as the fight. Its outcome isn't looked at here, so
    // the answer depends on the fight's own delete.
    delete_fight_slice(state->data_dir, id);
    QX_TRY_VOID(state->fight_history->delete_fight(id));
    return nullptr;
  });
}

Answer export_fight_json(Call& call) {
  // The state itself isn't used; this only makes a missing state win over an argument error.
  QX_TRY(call.state());
  auto record = QX_TRY(record_argument(call));
  // Returned as a JSON string holding the text, whereas load_fight parses the same text and
  // answers with the object.
  return record.to_json();
}

}  // namespace quorrix::app::commands
