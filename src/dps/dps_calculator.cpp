/*
 * Computes the live meter snapshot and decides when the last one can be reused. A snapshot is
 * rebuilt when the storage's damage or identity counters move, or when a changed setting, a new
 * local player or a reset has set the change key to -1. A rebuild copies the storage's tables,
 * selects the targets, publishes the chosen one back to the storage and then builds the rows. When
 * no rows come out, the previous ones are shown under the new target's details.
 */
#include "dps/dps_calculator.hpp"

#include <algorithm>

#include "dps/target_selection.hpp"

namespace quorrix {

DpsCalculator::DpsCalculator(std::shared_ptr<DataStorage> storage, std::shared_ptr<SkillNameTable> skill_names,
                             std::shared_ptr<NpcTable> npcs, std::shared_ptr<PingTracker> ping)
    : reads_(std::move(storage), std::move(npcs)), skill_names_(std::move(skill_names)), ping_(std::move(ping)) {}

void DpsCalculator::set_target_mode(std::string_view name) {
  const TargetMode mode = parse_target_mode(name);
  // Resetting the key forces a rebuild even if no hit lands, while the cached snapshot stays
  // available for a selection that yields no rows.
  if (mode != mode_) change_key_ = -1;
  mode_ = mode;
}

void DpsCalculator::set_all_targets_window(std::int64_t ms) {
  // Clamping comes before the comparison, so asking for 5,000 ms while 10,000 is in force changes
  // nothing and keeps the cache usable.
  const std::int64_t clamped = std::clamp(ms, kMinAllTargetsWindowMs, kMaxAllTargetsWindowMs);
  if (clamped != all_targets_window_ms_) change_key_ = -1;
  all_targets_window_ms_ = clamped;
}

// The class memory, the target mode and the window survive this. The identity key can stay too,
// because a change key of -1 already forces the rebuild.
void DpsCalculator::drop_cache() {
  current_target_ = 0;
  cached_.reset();
  saved_fight_marks_.clear();
  change_key_ = -1;
}

void DpsCalculator::reset_calculator(bool clear_storage) {
  drop_cache();
  if (clear_storage) reads_.clear_combat_data_for_reset();
  reads_.publish_target(0);
}

void DpsCalculator::mark_fights_saved() {
  ++target_copies_;
  // A mark holds the last hit's time, so a later hit on the same target can be told from the fight
  // already saved.
  for (const auto& t : reads_.copy_targets()) saved_fight_marks_[t.id] = t.last_hit_ms;
}

DpsSnapshot DpsCalculator::compute_snapshot() {
  if (reads_.take_reset_flag()) {
    // The storage cleared its data before raising the flag; only our own state goes.
    drop_cache();
    reads_.publish_target(0);
  }
  const auto local = reads_.local_player();
  // The local player is part of the snapshot but of neither key compared below, so a change has to
  // invalidate the cache by hand.
  if (local != last_local_player_) {
    last_local_player_ = local;
    change_key_ = -1;
  }
  const auto damage_key = static_cast<std::int64_t>(reads_.damage_generation());
  const auto identity_key = static_cast<std::int64_t>(reads_.identity_generation());
  if (damage_key == change_key_ && identity_key == identity_key_ && cached_) return *cached_;
  // Keys are stored before computing, so a change landing meanwhile triggers the next one.
  change_key_ = damage_key;
  identity_key_ = identity_key;

  MeterCopies copies;
  copies.targets = reads_.copy_targets();
  ++target_copies_;
  copies.nicknames = reads_.copy_nicknames();
  copies.owners = reads_.copy_summon_owners();
  copies.dungeon_id = reads_.dungeon_id();
  copies.mob_codes = reads_.copy_mob_codes();

  DpsSnapshot snap = empty_snapshot();
  snap.local_player_id = local;
  snap.dungeon_id = copies.dungeon_id;

  const Selection selection = select_targets(reads_, copies, mode_, all_targets_window_ms_);
  snap.target_name = selection.name;
  snap.target_mode = std::string(target_mode_name(mode_));
  snap.target_id = static_cast<std::int32_t>(selection.target_id);
  current_target_ = selection.target_id;
  for (auto id : selection.detail_targets) snap.detail_target_ids.push_back(static_cast<std::int32_t>(id));
  reads_.publish_target(current_target_);

  if (selection.target_id != 0) {
    snap.target_max_hp = reads_.max_hp_of(selection.target_id).value_or(0);
    // Unknown current health is -1, since 0 is a possible reading; unknown maximum health is 0.
    snap.target_current_hp = reads_.current_hp_of(selection.target_id).value_or(-1);
    if (auto code = reads_.mob_code_of(selection.target_id)) {
      // A training dummy is not reported as a boss even when the table marks it as one.
      snap.target_is_boss = reads_.npc_is_boss(*code) && !reads_.npc_is_dummy(*code);
      snap.target_mob_code = static_cast<std::int32_t>(*code);
    }
  }

  if (build_meter_rows(reads_, copies, selection, class_memory_, snap)) {
    cached_ = snap;
    return snap;
  }
  if (cached_) {
    // Nothing hit the selected target yet: keep showing the previous rows.
    DpsSnapshot& c = *cached_;
    c.target_name = snap.target_name;
    c.target_mode = snap.target_mode;
    c.target_id = snap.target_id;
    c.target_max_hp = snap.target_max_hp;
    c.target_total_damage = 0;
    c.target_current_hp = snap.target_current_hp;
    c.target_is_boss = snap.target_is_boss;
    c.target_mob_code = snap.target_mob_code;
    c.dungeon_id = snap.dungeon_id;
    DpsSnapshot out = c;
    apply_party_roster(reads_, class_memory_, out);
    return out;
  }
  // With no earlier snapshot, even one without rows is cached, so calls with unchanged keys return
  // it without copying the tables again.
  apply_party_roster(reads_, class_memory_, snap);
  cached_ = snap;
  return snap;
}

}  // namespace quorrix
