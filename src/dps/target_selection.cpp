/*
 * Turns a selection mode plus one set of meter copies into the target ids to count, and then into
 * a fight length. select_targets branches on the mode: the single-target modes each find an
 * optional id and hand it to single(), while the list modes fill detail_targets themselves. Boss
 * selection leans on own_side_ids and fight_involves_party to keep only fights that concern the
 * user, with find_fallback_target as its open-world substitute. battle_time_of runs last, on the
 * finished Selection and the same copies.
 */
#include "dps/target_selection.hpp"

#include <algorithm>

#include "dps/row_identity.hpp"

namespace quorrix {
namespace {

// Zero or negative differences give 0: hits at 5000 and 8500 give 3500, a lone hit gives 0.
std::int64_t span_of(const MeterTarget& t) {
  const std::int64_t d = t.last_hit_ms - t.first_hit_ms;
  return d < 1 ? 0 : d;
}

// Without a target the Selection stays at its defaults, so battle_time_of finds no ids and returns
// 0.
Selection single(MeterReads& reads, std::optional<std::uint32_t> target) {
  Selection s;
  if (!target) return s;
  s.name = target_display_name(reads, *target);
  s.detail_targets = {*target};
  s.target_id = *target;
  return s;
}

// The later entry wins a tie, as the rules for mostDamage and mostRecent ask.
template <class Key>
std::optional<std::uint32_t> best_of(const MeterTargets& targets, Key key) {
  const MeterTarget* best = nullptr;
  for (const auto& t : targets) {
    if (best == nullptr || key(t) >= key(*best)) best = &t;
  }
  return best ? std::optional(best->id) : std::nullopt;
}

// Bosses whose fight involves the own side come first, the latest hit among them winning. The
// `false` drops a boss outside a dungeon while neither party names nor a local player are known.
std::optional<std::uint32_t> select_boss(MeterReads& reads, const MeterCopies& copies) {
  const OwnSide own = own_side_ids(reads, copies);
  std::vector<std::uint32_t> candidates;
  for (const auto& t : copies.targets) {
    auto code = copies.mob_codes.find(t.id);
    if (code == copies.mob_codes.end() || !reads.npc_is_boss(code->second)) continue;
    if (fight_involves_party(reads, t, own, false)) candidates.push_back(t.id);
  }
  if (!candidates.empty()) return pick_latest_hit(candidates, copies);
  if (reads.dungeon_id() > 0) return std::nullopt;  // no open-world fallback inside a dungeon
  // The fallback needs a known local player; party names alone do not start it.
  auto local = local_actor_ids(reads, copies.owners);
  if (!local) return std::nullopt;
  const IdSet side = party_member_ids(reads, copies.nicknames, std::move(*local));
  return find_fallback_target(copies.targets, side, copies.owners);
}

std::optional<std::uint32_t> select_last_hit_by_me(MeterReads& reads, const MeterCopies& copies) {
  auto local = local_actor_ids(reads, copies.owners);
  // With the local player unknown, the latest hit by anyone decides.
  if (!local) return best_of(copies.targets, [](const MeterTarget& t) { return t.last_hit_ms; });
  std::optional<std::uint32_t> best;
  std::int64_t best_time = 0;
  for (const auto& t : copies.targets) {
    for (const auto& row : t.actors) {
      // Hits by a summon count as hits by its root owner.
      if (!local->contains(root_owner(row.actor, copies.owners))) continue;
      // Strict comparison: on equal times the earlier row stays, unlike in best_of. `!best` lets
      // the first matching row in whatever its time.
      if (!best || row.last_hit_ms > best_time) {
        best = t.id;
        best_time = row.last_hit_ms;
      }
    }
  }
  return best;
}

}  // namespace

// Binary search, so targets must be ascending by unsigned id; in another order existing ids could
// be missed.
const MeterTarget* MeterCopies::find(std::uint32_t target) const {
  auto it = std::lower_bound(targets.begin(), targets.end(), target,
                             [](const MeterTarget& t, std::uint32_t id) { return t.id < id; });
  return it != targets.end() && it->id == target ? &*it : nullptr;
}

std::string target_display_name(MeterReads& reads, std::uint32_t target) {
  auto code = reads.mob_code_of(target);
  return code ? reads.npc_name(*code) : std::string();
}

// The player's own id plus each summon whose owner chain ends at the player, so a summon's summon
// is included. None means the player is unknown; a returned set is never empty.
std::optional<IdSet> local_actor_ids(MeterReads& reads, const OwnerCopy& owners) {
  auto local = reads.local_player();
  if (!local) return std::nullopt;
  const auto me = static_cast<std::uint32_t>(*local);
  IdSet ids{me};
  for (const auto& [summon, owner] : owners) {
    if (root_owner(owner, owners) == me) ids.insert(summon);
  }
  return ids;
}

// The result points into `copies` for nicknames and owners, so `copies` must outlive it.
OwnSide own_side_ids(MeterReads& reads, const MeterCopies& copies) {
  OwnSide own;
  for (const auto& [name, row] : reads.copy_party_rows()) own.party_nicknames.insert(name);
  own.nicknames = &copies.nicknames;
  own.owners = &copies.owners;
  own.local_actors = local_actor_ids(reads, copies.owners);
  return own;
}

bool fight_involves_party(MeterReads& reads, const MeterTarget& target, const OwnSide& own, bool when_no_side) {
  std::int32_t dungeon = reads.dungeon_id();
  if (auto code = reads.mob_code_of(target.id)) {
    // The target's own dungeon id, when known, replaces the current one, even if it is 0.
    if (auto d = reads.npc_dungeon_id(*code)) dungeon = *d;
  }
  if (dungeon > 0) return true;  // inside a dungeon every fight concerns the user
  if (own.party_nicknames.empty() && !own.local_actors) return when_no_side;
  if (target.actors.empty()) return false;
  const bool have_local = own.local_actors && !own.local_actors->empty();
  for (const auto& row : target.actors) {
    const std::uint32_t owner = root_owner(row.actor, *own.owners);
    if (have_local && (own.local_actors->contains(row.actor) || own.local_actors->contains(owner))) return true;
    // Names are looked up for the root owner, so a party member's summon brings the fight in
    // through its owner's nickname.
    auto nick = own.nicknames->find(owner);
    if (nick != own.nicknames->end() && own.party_nicknames.contains(nick->second)) return true;
  }
  return false;
}

// An id missing from the copies counts as time 0, and a tie goes to the later id. An empty list
// gives 0, so select_boss checks for that first.
std::uint32_t pick_latest_hit(const std::vector<std::uint32_t>& ids, const MeterCopies& copies) {
  std::uint32_t best = 0;
  std::int64_t best_time = 0;
  bool first = true;
  for (auto id : ids) {
    const MeterTarget* t = copies.find(id);
    const std::int64_t time = t ? t->last_hit_ms : 0;
    if (first || time >= best_time) {
      best = id;
      best_time = time;
      first = false;
    }
  }
  return best;
}

// Matches by nickname, so several entities bearing one party name all join the set.
IdSet party_member_ids(MeterReads& reads, const NicknameCopy& nicknames, IdSet local) {
  const PartyRowsCopy party = reads.copy_party_rows();
  for (const auto& [entity, name] : nicknames) {
    if (party.contains(name)) local.insert(entity);
  }
  return local;
}

// One row from the side makes a target eligible; the ranking then uses the target's total_damage,
// not the side's share. The later entry wins a tie.
std::optional<std::uint32_t> find_fallback_target(const MeterTargets& targets, const IdSet& side, const OwnerCopy& owners) {
  const MeterTarget* best = nullptr;
  for (const auto& t : targets) {
    const bool eligible = std::any_of(t.actors.begin(), t.actors.end(),
                                      [&](const MeterActorRow& r) { return side.contains(root_owner(r.actor, owners)); });
    if (eligible && (best == nullptr || t.total_damage >= best->total_damage)) best = &t;
  }
  return best ? std::optional(best->id) : std::nullopt;
}

std::vector<std::uint32_t> collect_train_targets(MeterReads& reads, const MeterCopies& copies) {
  std::vector<std::uint32_t> out;
  for (const auto& t : copies.targets) {
    auto code = copies.mob_codes.find(t.id);
    // A known mob code settles the matter: a target that is no dummy stays out even if it was
    // refilled. The refill check serves only targets without a code.
    const bool train = code != copies.mob_codes.end() ? reads.npc_is_dummy(code->second)
                                                      : reads.was_refilled_after_one_hp(t.id);
    if (train) out.push_back(t.id);
  }
  return out;
}

// Takes the longest single span, not the time covered together: spans of 30000 and 45000 give
// 45000.
std::int64_t longest_target_duration(const std::vector<std::uint32_t>& ids, const MeterCopies& copies) {
  std::int64_t longest = 0;
  for (auto id : ids) {
    if (const MeterTarget* t = copies.find(id)) longest = std::max(longest, span_of(*t));
  }
  return longest;
}

Selection select_targets(MeterReads& reads, const MeterCopies& copies, TargetMode mode, std::int64_t window) {
  Selection s;
  switch (mode) {
    case TargetMode::BossTargets:
      s = single(reads, select_boss(reads, copies));
      break;
    case TargetMode::MostDamage:
      s = single(reads, best_of(copies.targets, [](const MeterTarget& t) { return t.total_damage; }));
      break;
    case TargetMode::MostRecent:
      s = single(reads, best_of(copies.targets, [](const MeterTarget& t) { return t.last_hit_ms; }));
      break;
    case TargetMode::LastHitByMe:
      s = single(reads, select_last_hit_by_me(reads, copies));
      break;
    case TargetMode::AllTargets: {
      std::int64_t latest = 0;
      for (const auto& t : copies.targets) latest = std::max(latest, t.last_hit_ms);
      for (const auto& t : copies.targets) {
        // The window counts back from the newest hit and includes its edge: with latest 100000 and
        // window 30000, a last hit at 70000 is kept.
        if (t.last_hit_ms >= latest - window) s.detail_targets.push_back(t.id);
      }
      s.name = "All Targets";
      break;
    }
    case TargetMode::TrainTargets:
      s.detail_targets = collect_train_targets(reads, copies);
      s.name = "Train";
      break;
  }
  // Signed order puts ids from 0x80000000 up before small ones, unlike the unsigned order
  // MeterCopies::find relies on.
  std::sort(s.detail_targets.begin(), s.detail_targets.end(),
            [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b); });
  return s;
}

std::int64_t battle_time_of(const Selection& s, const MeterCopies& copies) {
  // A target_id of 0 means a list mode or no target, so the longest span among detail_targets is
  // used.
  if (s.target_id != 0) {
    const MeterTarget* t = copies.find(s.target_id);
    return t ? span_of(*t) : 0;
  }
  return longest_target_duration(s.detail_targets, copies);
}

}  // namespace quorrix
