/*
 * Makes saved records of fights against bosses and dummies from the meter's current data.
 * snapshot_boss_fights copies the shared tables, picks the targets hit since their mark, and
 * filters them by length, damage, party involvement and quiet time. Each one left gets a record
 * built from its details, a summary per actor and its buff tracks. The marks live in the
 * calculator and carry over between calls, so a finished fight is not recorded twice.
 */
#include "dps/boss_fights.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/arith.hpp"
#include "base/clock.hpp"
#include "base/logger.hpp"
#include "combat/party.hpp"
#include "combat/players.hpp"
#include "dps/details_context.hpp"
#include "dps/dps_calculator.hpp"
#include "dps/fight_buffs.hpp"
#include "dps/row_identity.hpp"
#include "dps/target_details.hpp"
#include "dps/target_selection.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kLogTarget = "quorrix_dps_meter_lib::dps_calculator";
constexpr std::int64_t kShortestFightMs = 5'000;
// A fight shorter than this is held back until kQuietMs have passed since its last hit; a longer
// one is recorded while it still runs.
constexpr std::int64_t kLongFightMs = 15'000;
constexpr std::int64_t kQuietMs = 10'000;

struct FightActor {
  std::uint32_t id = 0;
  std::string name;
  std::string job;
};

std::vector<FightActor> fight_actors(const TargetDetailsResponse& details, const NicknameCopy& nicknames,
                                     const OwnerCopy& owners) {
  std::vector<FightActor> out;
  // Maps an actor to its index in `out`; an index stays good when the vector grows, a pointer
  // would not.
  std::unordered_map<std::uint32_t, std::size_t> at;
  for (const auto& row : details.skills) {
    const auto id = static_cast<std::uint32_t>(row.actor_id);
    if (auto it = at.find(id); it != at.end()) {
      // A later row may supply the job that the earlier ones lacked.
      if (out[it->second].job.empty() && !row.job.empty()) out[it->second].job = row.job;
      continue;
    }
    FightActor a{id, display_name_of(id, nicknames, owners), row.job};
    // Only the actor's first row is asked for a class by its skill code; if it gives none, the job
    // stays empty until a later row has one.
    if (a.job.empty()) {
      if (auto name = class_name(class_from_skill_code(static_cast<std::uint32_t>(row.code)))) a.job = *name;
    }
    at.emplace(id, out.size());
    out.push_back(std::move(a));
  }
  return out;
}

DetailsActorSummary fight_actor_summary(DataStorage& storage, const FightActor& actor,
                                        const TargetDetailsResponse& details, const TargetMap& targets,
                                        const PartyRowsCopy& party, const SupporterRoster& roster,
                                        std::optional<std::uint32_t> local) {
  DetailsActorSummary s;
  s.actor_id = static_cast<std::int32_t>(actor.id);
  // Only the local player's name stays readable. While no local id is known the comparison is
  // false for everyone, so all names are masked.
  s.nickname = local == actor.id ? actor.name : mask_name(actor.name);
  s.job = actor.job;
  // The job id comes from the actor's first row with a job name; rows without one are passed over.
  for (const auto& row : details.skills) {
    if (row.actor_id != s.actor_id || row.job.empty()) continue;
    s.job_id = job_id_of_class(class_from_skill_code(static_cast<std::uint32_t>(row.code)));
    break;
  }
  add_actor_totals(s, actor.id, targets);
  std::uint64_t dbid = 0;
  // Looked up by the unmasked name, as the masked one would not match. An actor without a party
  // row keeps dbid 0, which also goes to supporter_mark.
  if (auto member = party.find(actor.name); member != party.end()) {
    dbid = member->second.dbid;
    s.dbid = dbid;
    s.combat_power = static_cast<std::int64_t>(member->second.combat_power);
    s.level = member->second.level;
    s.gear_score = static_cast<std::int32_t>(member->second.gear_score);
    s.server_id = member->second.server_id;
  }
  s.is_supporter = supporter_mark(storage, roster, actor.name, dbid);
  return s;
}

}  // namespace

// Masks the middle of a name: ab becomes a*, abc a*c, abcd ab*d and abcdef ab***f. From seven
// characters on there are four stars, so the result no longer shows the length. An empty or
// one-character name comes back unchanged.
std::string mask_name(std::string_view name) {
  // Characters are the UTF-8 sequences: a lead byte and its continuation bytes.
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < name.size();) {
    // Moves past the first byte whatever it is, so malformed text cannot stall the loop.
    std::size_t j = i + 1;
    while (j < name.size() && (static_cast<unsigned char>(name[j]) & 0xC0) == 0x80) ++j;
    chars.push_back(name.substr(i, j - i));
    i = j;
  }
  const std::size_t n = chars.size();
  if (n <= 1) return std::string(name);
  std::string out(chars[0]);
  if (n == 2) return out + "*";
  if (n == 3) return out + "*" + std::string(chars[2]);
  out += chars[1];
  out.append(std::min<std::size_t>(n - 3, 4), '*');
  out += chars[n - 1];
  return out;
}

std::vector<std::string> collect_job_names(const std::vector<DetailsActorSummary>& actors) {
  // The set drops duplicates and sorts, so the result does not depend on the order of the actors.
  std::set<std::string> jobs;
  for (const auto& a : actors) {
    if (!a.job.empty() && a.job != "Unknown") jobs.insert(a.job);
  }
  return {jobs.begin(), jobs.end()};
}

std::vector<std::int32_t> collect_job_ids(const std::vector<DetailsActorSummary>& actors) {
  std::set<std::int32_t> ids;
  for (const auto& a : actors) {
    if (a.job_id > 0) ids.insert(a.job_id);
  }
  return {ids.begin(), ids.end()};
}

// `force` lifts only the wait for quiet; the shortest length, the damage and the party rule hold
// regardless.
std::vector<FightRecord> snapshot_boss_fights(DpsCalculator& calc, bool force) {
  MeterReads& reads = calc.reads();
  DataStorage& storage = *reads.storage();
  MeterCopies copies;
  copies.mob_codes = reads.copy_mob_codes();
  // One copy of the targets, so the candidates and the actors' totals come from the same moment.
  const TargetMap targets = storage.snapshot_targets();
  copies.targets = meter_targets_of(targets);
  const PartyRowsCopy party = reads.copy_party_rows();
  const SupporterRosterHandle roster = reads.supporter_roster();
  const std::int32_t dungeon = reads.dungeon_id();
  copies.nicknames = reads.copy_nicknames();
  copies.owners = reads.copy_summon_owners();
  copies.dungeon_id = dungeon;
  const std::int64_t now = now_ms();
  auto& marks = calc.saved_fight_marks();

  std::vector<const MeterTarget*> candidates;
  for (const auto& t : copies.targets) {
    auto code = copies.mob_codes.find(t.id);
    if (code == copies.mob_codes.end()) continue;
    if (!reads.npc_is_boss(code->second) && !reads.npc_is_dummy(code->second)) continue;
    // A mark at or after the last hit means the fight is already saved; a new hit moves
    // last_hit_ms past it and the target counts again.
    if (auto mark = marks.find(t.id); mark != marks.end() && mark->second >= t.last_hit_ms) continue;
    // Points into copies.targets, which must not change while the candidates are in use.
    candidates.push_back(&t);
  }
  if (!candidates.empty()) logging::trace(kLogTarget, "snapshot_boss_fights: {} candidate targets", candidates.size());

  const OwnSide own = own_side_ids(reads, copies);
  std::vector<FightRecord> out;
  for (const MeterTarget* t : candidates) {
    const std::int64_t first = t->first_hit_ms;
    const std::int64_t last = t->last_hit_ms;
    const std::int64_t duration = saturating_sub(last, first);
    if (duration < kShortestFightMs || t->total_damage < 1) continue;
    if (!fight_involves_party(reads, *t, own, true)) continue;
    const std::int64_t quiet = saturating_sub(now, last);
    // A 12-second fight last hit 4 seconds ago waits, while a 20-second one passes at once.
    if (!force && duration < kLongFightMs && quiet < kQuietMs) continue;

    FightRecord f;
    f.details = build_target_details(calc, t->id, std::nullopt, false);
    // Copied after the details were built, so names and owners learned since the first copies are
    // used.
    const NicknameCopy nicknames = reads.copy_nicknames();
    const OwnerCopy owners = reads.copy_summon_owners();
    const auto entries = fight_actors(f.details, nicknames, owners);
    const auto local_id = reads.local_player();
    const auto local = local_id ? std::optional(static_cast<std::uint32_t>(*local_id)) : std::nullopt;
    for (const auto& e : entries) f.actors.push_back(fight_actor_summary(storage, e, f.details, targets, party, *roster, local));

    // The key is present, because targets without a mob code never became candidates.
    const std::uint32_t mob = copies.mob_codes.at(t->id);
    // Target and first hit form the id, so repeated snapshots of one fight share it: target 1234
    // first hit at 5000 gives auto_1234_5000.
    f.id = "auto_" + std::to_string(static_cast<std::int32_t>(t->id)) + "_" + std::to_string(first);
    f.boss_name = target_display_name(reads, t->id);
    f.target_id = static_cast<std::int32_t>(t->id);
    f.start_time_ms = first;
    f.duration_ms = duration;
    f.total_damage = low_32(t->total_damage);
    f.job_ids = collect_job_ids(f.actors);
    f.jobs = collect_job_names(f.actors);
    f.is_train = reads.npc_is_dummy(mob);
    f.app_version = "1.0.0";
    f.mob_code = static_cast<std::int32_t>(mob);
    // The dungeon known for the NPC goes first; the current one is the fallback.
    f.dungeon_id = reads.npc_dungeon_id(mob).value_or(dungeon);
    f.server_id = reads.local_server_id();
    f.buffs = fight_buff_tracks(storage, t->id, first, last, f.actors);
    // A fight recorded while still active gets no mark, so a later call records it again with its
    // further hits. The mark takes the copied last hit, so hits that arrive meanwhile are newer
    // than it.
    if (quiet >= kQuietMs) marks[t->id] = last;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace quorrix
