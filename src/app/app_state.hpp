#pragma once
// The shared application state that every command and task reaches through the
// application handle. Built once by setup_app; no field is replaced afterwards,
// and each field carries its own lock.
//
// Lock order: history_lock, then the calculator's mutex, then the storage's
// lock. No job gate is taken while any of them is held.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/overlay_lock.hpp"
#include "pipeline/combat_port_detector.hpp"
#include "combat/data_storage.hpp"
#include "dps/dps_calculator.hpp"
#include "combat/ping_tracker.hpp"
#include "base/settings.hpp"
#include "history/fight_history.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix::app {

// A value behind its own mutex.
template <class T> class Locked {
 public:
  using Guard = Guarded<T, std::unique_lock<std::mutex>>;
  template <class... A> explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}
  Guard lock() { return Guard(std::unique_lock(mu_), value_); }
  // None while someone else holds it.
  std::optional<Guard> try_lock() {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), value_);
  }

 private:
  std::mutex mu_;
  T value_;
};

struct AppState {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> game_data_dir;
  std::shared_ptr<config::SettingsStore> settings;
  std::shared_ptr<SkillNameTable> skill_names;
  std::shared_ptr<NpcTable> npc_names;
  std::shared_ptr<DataStorage> storage;
  std::shared_ptr<CombatPortDetector> port_detector;
  std::shared_ptr<PingTracker> ping_tracker;
  // The very flag object the capture dispatcher reads.
  std::shared_ptr<std::atomic<bool>> capture_suspended;
  // The long-lived calculator of the live meter and of the finished fights.
  std::unique_ptr<Locked<DpsCalculator>> calculator;
  std::unique_ptr<FightHistory> fight_history;
  // Held for the whole write by every writer of fight files and slices.
  std::mutex history_lock;
  std::shared_ptr<OverlayLock> overlay_lock;
};

}  // namespace quorrix::app
