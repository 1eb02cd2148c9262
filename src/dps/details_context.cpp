/*
 * Builds the picture of the running fight for the details window and writes it as JSON.
 * build_details_context copies the storage's tables once, then walks the targets in ascending id,
 * folding actors' damage into row ids. Names and classes gather in one table shared by the
 * targets, so what an earlier target taught still helps on a later one. The people list comes
 * after that loop, because a target can still remove entries from the table. The class number, the
 * totals and the supporter mark are filled in last, per surviving person.
 */
#include "dps/details_context.hpp"

#include <algorithm>
#include <map>

#include "base/arith.hpp"
#include "combat/nicknames.hpp"
#include "combat/party.hpp"
#include "combat/players.hpp"
#include "dps/dps_calculator.hpp"
#include "dps/row_identity.hpp"
#include "dps/supporter_roster.hpp"
#include "dps/target_details.hpp"
#include "records/json_writer.hpp"

namespace quorrix {
namespace {

// The name is set when the row id first turns up; the job stays empty until some damage row of
// that id carries a known class, and is then kept.
struct ActorEntry {
  std::string name;
  std::string job;
};

// The class of the first skill code of the actor's own rows that names one,
// searching the targets in ascending id.
ClassId first_skill_class(std::uint32_t actor, const std::vector<const TargetRecord*>& targets) {
  for (const TargetRecord* t : targets) {
    auto row = t->actors.find(actor);
    if (row == t->actors.end()) continue;
    std::vector<std::uint32_t> codes;
    for (const auto& [key, s] : row->second.skills) codes.push_back(key.skill);
    // Sorting makes the lowest code that maps to a class win, whatever order the skills table
    // iterates in.
    std::sort(codes.begin(), codes.end());
    for (std::uint32_t c : codes) {
      if (ClassId id = class_from_skill_code(c); id != kNoClass) return id;
    }
  }
  return kNoClass;
}

}  // namespace

// The table is indexed by class id and does not simply rise: id 2 gives 14 and id 3 gives 13. The
// bound check keeps ids of 9 and above from reading past its end.
std::int32_t job_id_of_class(ClassId id) {
  static constexpr std::int32_t kJobIds[9] = {11, 12, 14, 13, 15, 17, 16, 18, 19};
  return id < 9 ? kJobIds[id] : 0;
}

// Adds onto whatever the summary already holds, so a second call for the same actor would count
// twice. It looks up the exact id, so rows under a summon's own id are not folded in.
void add_actor_totals(DetailsActorSummary& summary, std::uint32_t actor, const TargetMap& targets) {
  for (const auto& [id, record] : targets) {
    auto row = record.actors.find(actor);
    if (row == record.actors.end()) continue;
    summary.party_heal = wrapping_add(summary.party_heal, row->second.party_heal);
    summary.regen = wrapping_add(summary.regen, row->second.regen);
    summary.damage_received = wrapping_add(summary.damage_received, row->second.damage_received);
    summary.hits_received = wrapping_add(summary.hits_received, row->second.hits_received);
  }
}

bool supporter_mark(DataStorage& storage, const SupporterRoster& roster, const std::string& name,
                    std::uint64_t dbid) {
  std::uint16_t server = server_id_of_nickname(storage, name);
  // A server id of 0 means the name gave none, so the local server stands in.
  if (server == 0) server = local_server_id(storage);
  return supporters::is_supporter(roster, name, dbid, server);
}

DetailsContext build_details_context(DpsCalculator& calc) {
  MeterReads& reads = calc.reads();
  DataStorage& storage = *reads.storage();
  const TargetMap targets = storage.snapshot_targets();
  const NicknameCopy nicknames = reads.copy_nicknames();
  const OwnerCopy owners = reads.copy_summon_owners();
  const SupporterRosterHandle roster = reads.supporter_roster();
  const PartyRowsCopy party = reads.copy_party_rows();
  const auto max_hp = storage.copy_max_hp();
  const MobCodeCopy mob_codes = reads.copy_mob_codes();

  std::vector<const TargetRecord*> ordered;
  // These pointers lead into the local copy `targets`, which has to stay unchanged and alive until
  // the last use of `ordered`.
  for (const auto& [id, record] : targets) ordered.push_back(&record);
  std::sort(ordered.begin(), ordered.end(),
            [](const TargetRecord* a, const TargetRecord* b) { return a->target_id < b->target_id; });

  DetailsContext out;
  std::map<std::uint32_t, ActorEntry> entries;
  for (const TargetRecord* record : ordered) {
    DamageMap damage;
    for (const auto& [actor, row] : record->actors) damage[actor] = row.damage;
    const auto local = reads.local_player();
    const NameIndex index = build_name_index(damage, owners, nicknames,
                                             local ? std::optional(static_cast<std::uint32_t>(*local)) : std::nullopt);
    std::map<std::uint32_t, std::int32_t> actor_damage;
    for (const auto& [actor, amount] : damage) {
      // An actor without a row key gets no row, yet its hits stay in the record's total, so the
      // rows may add up to less than total_damage.
      auto key = row_key_of(actor, index, nicknames, owners);
      if (!key) continue;
      // Several actors can share a row: if 100 dealt 500 and 200 dealt 300 and both map to row
      // 100, the row holds 800. Only the low 32 bits are kept, and sums wrap.
      actor_damage[key->row_id] = wrapping_add(actor_damage[key->row_id], low_32(amount));
      auto [entry, fresh] = entries.try_emplace(key->row_id);
      if (fresh) entry->second.name = display_name_of(key->row_id, nicknames, owners);
      const ClassId cls = record->actors.at(actor).class_id;
      // The class comes from the actor's own record but lands on the row's entry, and the first
      // known one wins. The check against 9 has to come before class_name's result is
      // dereferenced.
      if (entry->second.job.empty() && cls < 9) entry->second.job = std::string(*class_name(cls));
    }

    // An unnamed actor of a class goes to the one named actor of that class.
    const PlayersCopy players = reads.copy_players();
    // Moves are collected first and applied afterwards, since applying one erases from the table
    // this loop walks.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> moves;
    for (const auto& [id, entry] : entries) {
      // A row qualifies only with damage on this target, a known class, no owner, no nickname and
      // no entry among the players.
      if (!actor_damage.contains(id) || owners.contains(id) || nicknames.contains(id) || players.contains(id) ||
          entry.job.empty()) {
        continue;
      }
      std::optional<std::uint32_t> only;
      int count = 0;
      for (const auto& [other, e] : entries) {
        if (other == id || e.job != entry.job || !nicknames.contains(other) || !actor_damage.contains(other)) continue;
        ++count;
        only = other;
      }
      // With two named candidates the choice would be a guess, so the row stays. With one, 300
      // damage of unnamed row 50 joins the 1000 of named row 70, which then shows 1300. Sources
      // are unnamed and destinations named, so moves never chain.
      if (count == 1) moves.emplace_back(id, *only);
    }
    for (const auto& [from, into] : moves) {
      auto it = actor_damage.find(from);
      if (it == actor_damage.end()) continue;
      const std::int32_t amount = it->second;
      actor_damage.erase(it);
      actor_damage[into] = wrapping_add(actor_damage[into], amount);
      entries.erase(from);
    }
    // Rows nobody can name or place are dropped.
    for (auto it = actor_damage.begin(); it != actor_damage.end();) {
      auto entry = entries.find(it->first);
      // Dropping needs both a missing class and a missing nickname; either one keeps the row.
      if (entry != entries.end() && entry->second.job.empty() && !nicknames.contains(it->first)) {
        entries.erase(entry);
        it = actor_damage.erase(it);
      } else {
        ++it;
      }
    }

    DetailsTargetSummary s;
    s.target_id = static_cast<std::int32_t>(record->target_id);
    if (auto code = mob_codes.find(record->target_id); code != mob_codes.end()) s.target_name = reads.npc_name(code->second);
    if (auto hp = max_hp.find(record->target_id); hp != max_hp.end()) s.max_hp = hp->second;
    // The time runs from first to last hit: 5000 and 12500 give 7500 ms, and a last hit before the
    // first gives 0.
    s.battle_time = std::max<std::int64_t>(saturating_sub(record->last_hit_ms, record->first_hit_ms), 0);
    s.last_damage_time = record->last_hit_ms;
    s.total_damage = low_32(record->total_damage);
    s.actor_damage.assign(actor_damage.begin(), actor_damage.end());
    out.targets.push_back(std::move(s));
  }

  for (const auto& [id, entry] : entries) {
    DetailsActorSummary a;
    a.actor_id = static_cast<std::int32_t>(id);
    a.nickname = entry.name;
    a.job = entry.job;
    // The number is derived from skill codes while `job` came from the recorded class, so one can
    // be set while the other is empty or 0.
    a.job_id = job_id_of_class(first_skill_class(id, ordered));
    add_actor_totals(a, id, targets);
    auto member = party.find(entry.name);
    // Someone outside the party is checked with a dbid of 0.
    a.is_supporter = supporter_mark(storage, *roster, entry.name, member != party.end() ? member->second.dbid : 0);
    out.actors.push_back(std::move(a));
  }
  out.current_target_id = static_cast<std::int32_t>(storage.read()->published_target);
  return out;
}

Result<std::string> write_details_context(const DetailsContext& c) {
  JsonWriter w;
  w.begin_object();
  w.key("currentTargetId");
  w.value(c.current_target_id);
  w.key("targets");
  w.begin_array();
  for (const auto& t : c.targets) {
    w.begin_object();
    w.key("targetId");
    w.value(t.target_id);
    w.key("targetName");
    w.value(t.target_name);
    w.key("maxHp");
    w.value(t.max_hp);
    w.key("battleTime");
    w.value(t.battle_time);
    w.key("lastDamageTime");
    w.value(t.last_damage_time);
    w.key("totalDamage");
    w.value(t.total_damage);
    w.key("actorDamage");
    w.begin_object();
    // JSON keys must be strings, so row ids are written as decimal text, for example "100": 800.
    for (const auto& [id, amount] : t.actor_damage) {
      w.key(std::to_string(id));
      w.value(amount);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("actors");
  w.begin_array();
  for (const auto& a : c.actors) a.write_json(w);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace quorrix
