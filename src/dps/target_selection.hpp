/*
 * Declares the data passed between the selection steps and the helpers that work on it. A caller
 * fills MeterCopies, passes it to select_targets, and gives the resulting Selection with the same
 * copies to battle_time_of.
 */
#pragma once
// Which targets the meter counts, chosen anew at every computation by the mode.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "dps/meter_reads.hpp"
#include "dps/snapshot.hpp"

namespace quorrix {

// The copies one computation works on, taken one after another.
struct MeterCopies {
  // Must be ascending by unsigned id, as find() searches it by halving.
  MeterTargets targets;
  NicknameCopy nicknames;
  OwnerCopy owners;
  std::int32_t dungeon_id = 0;
  MobCodeCopy mob_codes;

  const MeterTarget* find(std::uint32_t target) const;
};

using IdSet = std::unordered_set<std::uint32_t>;

// What fight_involves_party compares a target's rows against. The two pointers are borrowed from a
// MeterCopies and must be set before that call.
struct OwnSide {
  std::unordered_set<std::string> party_nicknames;
  const NicknameCopy* nicknames = nullptr;
  const OwnerCopy* owners = nullptr;
  // None while the local player is unknown.
  std::optional<IdSet> local_actors;
};

struct Selection {
  std::string name;
  std::vector<std::uint32_t> detail_targets;  // ascending as signed 32-bit
  // Stays 0 in the list modes and when no target was found.
  std::uint32_t target_id = 0;
};

std::string target_display_name(MeterReads& reads, std::uint32_t target);
std::optional<IdSet> local_actor_ids(MeterReads& reads, const OwnerCopy& owners);
OwnSide own_side_ids(MeterReads& reads, const MeterCopies& copies);
// `when_no_side` is the answer outside a dungeon when there are neither party names nor a local
// player.
bool fight_involves_party(MeterReads& reads, const MeterTarget& target, const OwnSide& own, bool when_no_side);
std::uint32_t pick_latest_hit(const std::vector<std::uint32_t>& ids, const MeterCopies& copies);
IdSet party_member_ids(MeterReads& reads, const NicknameCopy& nicknames, IdSet local);
std::optional<std::uint32_t> find_fallback_target(const MeterTargets& targets, const IdSet& side, const OwnerCopy& owners);
std::vector<std::uint32_t> collect_train_targets(MeterReads& reads, const MeterCopies& copies);
std::int64_t longest_target_duration(const std::vector<std::uint32_t>& ids, const MeterCopies& copies);

// Only AllTargets reads the window, in the unit of last_hit_ms.
Selection select_targets(MeterReads& reads, const MeterCopies& copies, TargetMode mode, std::int64_t all_targets_window);
std::int64_t battle_time_of(const Selection& selection, const MeterCopies& copies);

}  // namespace quorrix
