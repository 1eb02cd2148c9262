/*
 * Gives the meter its reads of the combat storage and the NPC table. Values are copied out, so
 * callers can work on them without holding the storage's lock. The targets and power scalars are
 * also put into a fixed order, so results do not depend on how the storage's tables iterate. A few
 * calls write back: publishing the target, clearing combat data and taking the reset flag.
 */
#include "dps/meter_reads.hpp"

#include <algorithm>

#include "combat/local_player.hpp"
#include "combat/nicknames.hpp"
#include "combat/party.hpp"

namespace quorrix {

MeterReads::MeterReads(std::shared_ptr<DataStorage> storage, std::shared_ptr<NpcTable> npcs)
    : storage_(std::move(storage)), npcs_(npcs ? std::move(npcs) : std::make_shared<NpcTable>()) {}

bool MeterReads::take_reset_flag() { return storage_->take_reset_flag(); }
// The relaxed load orders no other memory. That is enough for a number compared for change, as the
// data itself is read through the storage's own access.
std::uint64_t MeterReads::damage_generation() { return storage_->damage_generation.load(std::memory_order_relaxed); }

std::optional<std::int64_t> MeterReads::local_player() { return storage_->read()->local_player_id; }

std::uint64_t MeterReads::identity_generation() {
  // Both counters only grow, so their sum moves whenever either does. The
  // names count in on purpose: a name learnt after the last hit shows at once,
  // not only at the fight's next hit.
  auto d = storage_->read();
  // Both counters are read through one handle, so the sum belongs to a single state: 4 and 7 give
  // 11, and raising either by one gives 12.
  return d->identity_generation + d->names_generation;
}

namespace {

// The copy itself, cheap enough to take under the storage's lock.
MeterTargets unsorted_meter_targets(const TargetMap& targets) {
  // Rows come out in table order and skill codes may repeat, because a skill key holds more than
  // the code; sorted() settles both.
  MeterTargets out;
  out.reserve(targets.size());
  for (const auto& [id, record] : targets) {
    MeterTarget t{id, record.total_damage, record.first_hit_ms, record.last_hit_ms, {}};
    t.actors.reserve(record.actors.size());
    for (const auto& [actor, stats] : record.actors) {
      MeterActorRow row{actor, stats.damage, stats.last_hit_ms, stats.class_id, {}};
      row.skill_codes.reserve(stats.skills.size());
      for (const auto& [key, skill] : stats.skills) row.skill_codes.push_back(key.skill);
      t.actors.push_back(std::move(row));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The fixed visiting order, set outside the lock.
MeterTargets sorted(MeterTargets out) {
  // Target ids are unique map keys, so no ties are left to chance; the same holds for the actors
  // within a target.
  std::sort(out.begin(), out.end(), [](const MeterTarget& a, const MeterTarget& b) { return a.id < b.id; });
  for (auto& t : out) {
    std::sort(t.actors.begin(), t.actors.end(),
              [](const MeterActorRow& a, const MeterActorRow& b) { return a.actor < b.actor; });
    for (auto& row : t.actors) {
      std::sort(row.skill_codes.begin(), row.skill_codes.end());
      // unique() drops only neighbouring repeats, so the sort has to come first: 30, 10, 30
      // becomes 10, 30, 30 and then 10, 30.
      row.skill_codes.erase(std::unique(row.skill_codes.begin(), row.skill_codes.end()), row.skill_codes.end());
    }
  }
  return out;
}

}  // namespace

// Gives the same rows and order as copy_targets, but from a table the caller already holds, so the
// caller must keep that table from changing during the call.
MeterTargets meter_targets_of(const TargetMap& targets) { return sorted(unsorted_meter_targets(targets)); }

MeterTargets MeterReads::copy_targets() {
  // Only what the meter reads: no hit-time lists, so a long fight copies cheaply.
  MeterTargets out = unsorted_meter_targets(storage_->read()->targets);
  return sorted(std::move(out));
}

NicknameCopy MeterReads::copy_nicknames() { return storage_->copy_nicknames(); }
OwnerCopy MeterReads::copy_summon_owners() { return storage_->copy_summon_owners(); }
MobCodeCopy MeterReads::copy_mob_codes() { return storage_->copy_mob_codes(); }
PlayersCopy MeterReads::copy_players() { return storage_->copy_players(); }

PowerScalarCopy MeterReads::copy_power_scalars() {
  PowerScalarCopy out;
  for (const auto& [entity, values] : storage_->copy_power_scalars()) {
    // This local hides the function sorted() inside the loop. It refers to the output's own list,
    // so sorting it in place is all that is needed.
    auto& sorted = out[entity];
    sorted.assign(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
  }
  return out;
}

PartyRowsCopy MeterReads::copy_party_rows() {
  PartyRowsCopy out;
  for (auto& [name, row] : storage_->copy_party_rows()) out.emplace(name, row);
  return out;
}

std::int32_t MeterReads::dungeon_id() { return storage_->read()->dungeon_id; }

RosterTime MeterReads::roster_time() {
  // One handle serves both fields, so the time and its stale mark belong to the same state.
  auto d = storage_->read();
  return {d->party_roster_ms, d->party_roster_stale};
}

SupporterRosterHandle MeterReads::supporter_roster() { return storage_->supporter_roster(); }

std::optional<std::int32_t> MeterReads::max_hp_of(std::uint32_t e) { return storage_->max_hp_of(e); }
std::optional<std::int32_t> MeterReads::current_hp_of(std::uint32_t e) { return storage_->current_hp_of(e); }

std::optional<std::uint32_t> MeterReads::mob_code_of(std::uint32_t e) {
  auto d = storage_->read();
  auto it = d->mob_codes.find(e);
  // An unknown entity yields none rather than a code of 0, so callers can skip the NPC lookups
  // altogether.
  if (it == d->mob_codes.end()) return std::nullopt;
  return it->second;
}

bool MeterReads::was_killed_in_combat(std::uint32_t e) { return storage_->was_killed_in_combat(e); }
bool MeterReads::was_refilled_after_one_hp(std::uint32_t e) { return storage_->was_refilled_after_one_hp(e); }

std::optional<std::uint32_t> MeterReads::entity_of_nickname(const std::string& name) {
  // The namespace prefix is needed: inside the class the member of the same name hides the free
  // function. The same goes for the other prefixed calls below.
  return quorrix::entity_of_nickname(*storage_, name);
}
std::uint16_t MeterReads::server_id_of_nickname(const std::string& name) {
  return quorrix::server_id_of_nickname(*storage_, name);
}
std::uint16_t MeterReads::local_server_id() { return quorrix::local_server_id(*storage_); }

// Takes the write handle for this one assignment. The details context reads the value back as its
// current target, and 0 stands for no target.
void MeterReads::publish_target(std::uint32_t target) { storage_->write()->published_target = target; }
void MeterReads::clear_combat_data_for_reset() { storage_->clear_combat_data_for_reset(); }

std::string MeterReads::npc_name(std::uint32_t code) { return quorrix::npc_name(*npcs_, code); }
bool MeterReads::npc_is_boss(std::uint32_t code) { return quorrix::npc_is_boss(*npcs_, code); }
bool MeterReads::npc_is_dummy(std::uint32_t code) { return quorrix::npc_is_dummy(*npcs_, code); }
std::optional<std::int32_t> MeterReads::npc_dungeon_id(std::uint32_t code) {
  return quorrix::npc_dungeon_id(*npcs_, code);
}

}  // namespace quorrix
