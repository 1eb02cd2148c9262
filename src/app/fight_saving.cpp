/*
 * Fights are snapshotted from the calculator under its lock and written to the history store, each
 * non-training one with a packet slice. Three paths end in save_fights_with_slices: a flush on the
 * caller's thread, a write left to the blocking pool, and a periodic pass that gives way when the
 * calculator is busy. Where a path holds both locks, history_lock comes first and the calculator's
 * second. The shared QueuedSaves count ties the pool path to the flush, which waits for it to
 * reach zero.
 */
#include "app/fight_saving.hpp"

#include <condition_variable>
#include <mutex>

#include "app/app_state.hpp"
#include "app/loop_clock.hpp"
#include "dps/boss_fights.hpp"
#include "base/blocking_pool.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "share/slice_store.hpp"
#include "base/text.hpp"

namespace quorrix::app {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::fight_saving";

// Saves the reset hook left to the blocking pool, so that a flush can wait for them.
struct QueuedSaves {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t pending = 0;

  void begin() {
    std::lock_guard lock(mu);
    ++pending;
  }
  // Each call must match an earlier begin(): the count is unsigned, so an extra one would wrap it
  // and leave wait() blocked.
  void end() {
    std::lock_guard lock(mu);
    if (--pending == 0) idle.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return pending == 0; });
  }
};

// A generation of 0 lets the callers skip the snapshot and the calculator's lock.
bool combat_seen(const AppState& state) { return state.storage->damage_generation.load() > 0; }

// The lock ends with this call, so the slow file writes that follow do not hold up the calculator.
std::vector<FightRecord> take_fights(AppState& state, bool force) {
  auto calculator = state.calculator->lock();
  return snapshot_boss_fights(*calculator, force);
}

void log_saving(std::size_t count) {
  if (count > 0) logging::info(kLog, "Saving {} fight(s) before combat data is cleared", count);
}

// Training fights get no slice, so a batch of nothing else needs no copy of the evidence ring.
bool has_slice_fight(const std::vector<FightRecord>& records) {
  for (const auto& r : records)
    if (!r.is_train) return true;
  return false;
}
}  // namespace

void save_fights_with_slices(AppState& state, std::vector<FightRecord> records,
                             const std::optional<std::vector<EvidencePacket>>& ring) {
  for (const auto& record : records) {
    // A failed save is only logged: its slice is still tried and the later records still get their
    // turn.
    if (auto saved = state.fight_history->save_fight(record); !saved)
      logging::warn(kLog, "Could not save fight {}: {}", log_quoted(record.id), saved.error());
    if (record.is_train) continue;
    auto slice = ring ? save_fight_slice(state.data_dir, record, *state.storage, *ring)
                      : save_fight_slice(state.data_dir, record, *state.storage);
    if (slice) continue;
    const std::string& e = slice.error();
    // The error is recognised by its opening words, so rewording it in the slice store would turn
    // these debug lines into warnings.
    if (e.size() >= 20 && e.starts_with("no packets in memory")) {
      logging::debug(kLog, "No slice for {}: {}", log_quoted(record.id), e);
    } else {
      logging::warn(kLog, "No slice for {}: {}", log_quoted(record.id), e);
    }
  }
  if (!records.empty()) prune_orphan_slices(state.data_dir);
}

void flush_fights_before_clear(const App& app) {
  auto state = app.state();
  if (!state) return;
  {
    std::lock_guard history(state->history_lock);
    if (combat_seen(*state)) {
      auto records = take_fights(*state, true);
      log_saving(records.size());
      save_fights_with_slices(*state, std::move(records));
    }
  }
  // Must stay outside the block above: a queued save needs history_lock to finish, so waiting with
  // it held would deadlock.
  app.shared<QueuedSaves>()->wait();
}

void queue_fights_before_clear(const App& app) {
  auto state = app.state();
  if (!state || !combat_seen(*state)) return;
  auto records = take_fights(*state, true);
  if (records.empty()) return;
  log_saving(records.size());
  std::optional<std::vector<EvidencePacket>> ring;
  // Copied now because the live ring may have moved on when the pool runs. With training fights
  // alone it stays empty, and no record then reaches the slice step.
  if (has_slice_fight(records)) ring = evidence_ring_snapshot();
  auto queued = app.shared<QueuedSaves>();
  // Counted before the job is handed over, so a flush that comes in between already waits for it.
  queued->begin();
  spawn_blocking([state, queued, records = std::move(records), ring = std::move(ring)]() mutable {
    // Counts the save as ended even if the job throws. Declared before the lock guard, it is
    // destroyed after it, so history_lock is free when a waiting flush wakes.
    struct Done {
      QueuedSaves& q;
      ~Done() { q.end(); }
    } done{*queued};
    std::lock_guard history(state->history_lock);
    save_fights_with_slices(*state, std::move(records), ring);
  });
}

void history_maintenance_job(const App& app) {
  auto state = app.state();
  if (!state) return;
  std::lock_guard history(state->history_lock);
  if (!combat_seen(*state)) return;
  auto calculator = state->calculator->try_lock();
  if (!calculator) return;
  auto records = snapshot_boss_fights(**calculator, false);
  // Releases the calculator before the disk work; only history_lock is held from here on.
  calculator.reset();
  save_fights_with_slices(*state, std::move(records));
}

namespace {
// Lives only through the callbacks that hold it: the clock's wake-up, then the job's completion.
// It holds the application weakly, and a pass that finds it gone returns without arming again,
// which ends the loop.
class MaintenanceLoop : public std::enable_shared_from_this<MaintenanceLoop> {
 public:
  MaintenanceLoop(WeakApp app, std::shared_ptr<LoopClock> clock) : app_(std::move(app)), clock_(std::move(clock)) {}

  void arm() {
    clock_->wake_at(clock_->now() + kHistoryMaintenancePause, [self = shared_from_this()] { self->pass(); });
  }

 private:
  void pass() {
    auto app = app_.lock();
    if (!app) return;
    run_blocking(app->runtime(), &app->gates().history_job_gate,
                 [weak = app_]() -> Result<void> {
                   if (auto a = weak.lock()) history_maintenance_job(*a);
                   return {};
                 },
                 std::function<void(Result<void>)>([self = shared_from_this()](Result<void> r) {
                   if (!r) logging::warn(kLog, "History maintenance failed: {}", r.error());
                   // Armed on failure too, and only once the job is done, so passes never overlap:
                   // after a 5 s pass the next starts 35 s after that one began.
                   self->arm();
                 }));
  }

  WeakApp app_;
  std::shared_ptr<LoopClock> clock_;
};
}  // namespace

void history_maintenance_task(const App& app) {
  std::make_shared<MaintenanceLoop>(app.weak(), loop_clock(app))->arm();
}

}  // namespace quorrix::app
