// Commands of the share package.
#include "app/app_state.hpp"
#include "base/ordered_json.hpp"
#include "app/commands/handlers.hpp"
#include "share/share_package.hpp"
#include "share/slice_store.hpp"

namespace quorrix::app::commands {

namespace {
// The package's own outcome, kept apart from a job that failed as a whole.
struct PreviewOutcome {
  Result<Json> answer;
};
}  // namespace

Answer preview_share(Call& call) {
  auto state = QX_TRY(call.state());
  auto fight_id = QX_TRY(call.args().string("fightId"));
  // The record is loaded before the job starts, so an unknown fight fails the call at once. The
  // job then owns the record and a copy of the folder path and needs nothing more from the state.
  auto record = QX_TRY(state->fight_history->load_fight(fight_id));
  auto folder = state->data_dir;
  run_blocking(
      call.app().runtime(), nullptr,
      [folder, record = std::move(record)]() -> Result<PreviewOutcome> {
        auto logs = list_packet_logs(folder);
        auto preview = write_share_package(record, logs, folder / "share-preview");
        // A package error travels inside a successful job result and reaches the page with its own
        // text; only a failure of the job itself gets the "preview task failed" prefix.
        if (!preview) return PreviewOutcome{Err(std::move(preview.error()))};
        return PreviewOutcome{parse_ordered_json(preview->to_json())};
      },
      std::function<void(Result<PreviewOutcome>)>([r = call.responder()](Result<PreviewOutcome> out) {
        if (!out) return r.answer(Err("preview task failed: " + out.error()));
        r.answer(std::move(out->answer));
      }));
  return Answer::later();
}

Answer share_status(Call& call) {
  auto state = QX_TRY(call.state());
  // The slice files are listed on a background thread, and the answer follows when the JSON is
  // built.
  return call.blocking(nullptr, [folder = state->data_dir]() -> Result<Json> {
    return parse_ordered_json(share_status_json(list_slice_metas(folder)));
  });
}

}  // namespace quorrix::app::commands
