#pragma once
// The DPS calculator: turns the combat state into the live meter snapshot, with
// a cache keyed by the storage's change counters and the target mode in force.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "dps/meter_reads.hpp"
#include "dps/meter_rows.hpp"
#include "dps/snapshot.hpp"

namespace quorrix {

class PingTracker;

class DpsCalculator {
 public:
  static constexpr std::int64_t kDefaultAllTargetsWindowMs = 120'000;
  static constexpr std::int64_t kMinAllTargetsWindowMs = 10'000;
  static constexpr std::int64_t kMaxAllTargetsWindowMs = 900'000;

  DpsCalculator(std::shared_ptr<DataStorage> storage, std::shared_ptr<SkillNameTable> skill_names,
                std::shared_ptr<NpcTable> npcs, std::shared_ptr<PingTracker> ping);

  void set_target_mode(std::string_view name);
  void set_all_targets_window(std::int64_t ms);
  DpsSnapshot compute_snapshot();
  void reset_calculator(bool clear_storage);
  void mark_fights_saved();

  TargetMode target_mode() const { return mode_; }
  std::int64_t all_targets_window() const { return all_targets_window_ms_; }
  std::uint32_t current_target() const { return current_target_; }
  const ClassMemory& class_memory() const { return class_memory_; }
  std::map<std::uint32_t, std::int64_t>& saved_fight_marks() { return saved_fight_marks_; }
  // How many times the targets table was copied; lets a caller see a cache hit.
  std::uint64_t target_copies() const { return target_copies_; }

  MeterReads& reads() { return reads_; }
  const std::shared_ptr<SkillNameTable>& skill_names() const { return skill_names_; }
  const std::shared_ptr<PingTracker>& ping_tracker() const { return ping_; }

 private:
  void drop_cache();

  MeterReads reads_;
  std::shared_ptr<SkillNameTable> skill_names_;
  std::shared_ptr<PingTracker> ping_;
  std::optional<DpsSnapshot> cached_;
  std::optional<std::int64_t> last_local_player_;
  std::int64_t change_key_ = -1;
  std::int64_t identity_key_ = 0;
  TargetMode mode_ = TargetMode::BossTargets;
  std::uint32_t current_target_ = 0;
  std::int64_t all_targets_window_ms_ = kDefaultAllTargetsWindowMs;
  ClassMemory class_memory_;
  std::map<std::uint32_t, std::int64_t> saved_fight_marks_;
  std::uint64_t target_copies_ = 0;
};

}  // namespace quorrix
