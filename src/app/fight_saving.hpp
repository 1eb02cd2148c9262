#pragma once
// Saving finished fights: before combat data is cleared, at exit, and every
// 30 s in the background.
#include <chrono>
#include <optional>
#include <vector>

#include "app/app.hpp"
#include "records/fight_record.hpp"
#include "pipeline/evidence_ring.hpp"

namespace quorrix::app {

struct AppState;

inline constexpr std::chrono::milliseconds kHistoryMaintenancePause{30'000};

// Saves the running and finished fights with force; takes history_lock, then
// the calculator's mutex. Runs on the caller's thread and returns once these
// fights, and every save still queued by the storage's reset hook, are written.
void flush_fights_before_clear(const App& app);

// The storage's reset hook: takes the fights (with force) and a copy of the
// evidence ring now, before the data is cleared, and leaves the file writes to
// the blocking pool, so the thread that feeds the storage is not held up.
void queue_fights_before_clear(const App& app);

// Stores each record and, except for training fights, its evidence slice (cut
// from `ring` when given, else from the process's ring); then removes slices
// without a fight file. The caller holds history_lock.
void save_fights_with_slices(AppState& state, std::vector<FightRecord> records,
                             const std::optional<std::vector<EvidencePacket>>& ring = std::nullopt);

// Starts the maintenance loop on the application's loop clock and returns:
// a pass 30 s after the start and 30 s after the end of each pass.
void history_maintenance_task(const App& app);
// One pass: the finished fights, if the calculator is free at once.
void history_maintenance_job(const App& app);

}  // namespace quorrix::app
