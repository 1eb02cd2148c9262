// Commands of packet-file replay.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "app/app_state.hpp"
#include "app/commands/handlers.hpp"
#include "app/commands/replay_commands.hpp"
#include "app/fight_saving.hpp"
#include "decode/stream_processor.hpp"
#include "dps/boss_fights.hpp"
#include "combat/nicknames.hpp"
#include "combat/summons.hpp"
#include "base/clock.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "pipeline/decoder_factory.hpp"
#include "pipeline/packet_log_reader.hpp"
#include "pipeline/packet_log_replay.hpp"
#include "base/text.hpp"

namespace quorrix::app::commands {

namespace {
namespace fs = std::filesystem;
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::replay";
constexpr std::size_t kMaxReplayFightsSaved = 10;

// One replay at a time: each clears the combat data that the other feeds.
struct ReplayTurn {
  JobGate gate{"replay"};
};

// The file checked before anything is cleared; only a regular file is read (a
// pipe or a device would block the job or never end).
Result<void> check_replay_file(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return Err(fmt::format("Failed to read file: {}", ec.message()));
  if (!fs::is_regular_file(status)) return Err(std::string("Failed to read file: not a regular file"));
  auto checked = check_packet_log_file(path);
  if (!checked) return Err(fmt::format("Failed to read file: {}", checked.error()));
  return {};
}

// The log through a decoder over the live storage and name tables; the
// thread's clock override is cleared however the feeding ends, so the next job
// on this pool thread reads the system clock.
Result<std::size_t> feed(AppState& state, const std::string& path, const ReplayReader& read) {
  auto decoder = make_decoder({.storage = state.storage,
                               .names = I18nLookup{state.skill_names, state.npc_names},
                               .game_data_dir = state.game_data_dir});
  struct ClearClockOverride {
    ~ClearClockOverride() { clear_clock_override(); }
  } clear;
  auto replayed = read(path, *decoder.processor);
  if (!replayed) return Err(fmt::format("Failed to read file: {}", replayed.error()));
  return replayed->packets;
}

// The ten largest fights of the replay go to the history; every fight the
// replay made is marked saved, so the background saving leaves them alone.
void save_replayed_fights(AppState& state) {
  std::lock_guard history(state.history_lock);
  auto records = snapshot_boss_fights(*state.calculator->lock(), true);
  std::stable_sort(records.begin(), records.end(),
                   [](const FightRecord& a, const FightRecord& b) { return a.total_damage > b.total_damage; });
  if (records.size() > kMaxReplayFightsSaved) records.resize(kMaxReplayFightsSaved);
  for (const auto& record : records) {
    if (auto saved = state.fight_history->save_fight(record)) {
      logging::info(kLog, "Saved replay fight: {} ({})", log_quoted(record.boss_name), log_quoted(record.id));
    } else {
      logging::warn(kLog, "Failed to save replay fight: {}", saved.error());
    }
  }
  state.calculator->lock()->mark_fights_saved();
}

}  // namespace

Result<Json> replay_packet_file(const App& app, const std::string& path, const ReplayReader& read) {
  auto state = app.state();
  if (!state) return Err(state_not_managed_text("replay_file"));
  // The live fight is saved before anything of it is cleared; a file that
  // cannot be read leaves the live state as it was.
  flush_fights_before_clear(app);
  QX_TRY_VOID(check_replay_file(path));
  state->calculator->lock()->reset_calculator(true);
  clear_identities(*state->storage);
  clear_summons_and_abnormals(*state->storage);
  const auto packets = feed(*state, path, read);
  std::string summary;
  if (packets)
    summary = fmt::format("Replay complete. {} packets, {} damage events.", *packets,
                          state->storage->damage_generation.load());
  // A read that fails part way has still decoded fights: they are kept as at
  // the end of a replay, or the live state would hold them unsaved.
  save_replayed_fights(*state);
  if (!packets) return Err(packets.error());
  // The meter stays empty after a file that held no packets (or is no packet
  // log); the windows say so rather than wait for a fight.
  app.emit_all("replay-finished", Json{{"packets", *packets}});
  return summary;
}

Answer replay_file(Call& call) {
  QX_TRY(call.state());
  auto path = QX_TRY(call.args().string("filePath"));
  // The waiting replay holds the application weakly: a waiter left at exit
  // must not keep it alive.
  call.app().shared<ReplayTurn>()->gate.acquire(
      [weak = call.app().weak(), responder = call.responder(), path = std::move(path)](JobGate::Permit permit) {
        auto app = weak.lock();
        if (!app) return responder.answer(Err(job_cancelled_text()));
        auto held = std::make_shared<JobGate::Permit>(std::move(permit));
        run_blocking(app->runtime(), nullptr,
                     [app = *app, path]() { return replay_packet_file(app, path, replay_checked_packet_log_file); },
                     std::function<void(Result<Json>)>([responder, held](Result<Json> outcome) {
                       held->release();
                       responder.answer(std::move(outcome));
                     }));
      });
  return Answer::later();
}

}  // namespace quorrix::app::commands
