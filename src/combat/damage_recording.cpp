/*
 * Decides what a decoded hit means and adds it to the combat state. record_damage() tests the
 * cases in a fixed order: summon links, ticks of muted summons, mob hits on players, heals between
 * players, and last damage on a target, which record_target_hit() adds to the target, actor and
 * skill rows. Later steps count on the earlier cases having returned. A HitRowCache carries row
 * pointers and known facts from hit to hit and has to be cleared wherever a step may remove or
 * fold rows. Functions ending in _locked work under a lock the caller already holds; their
 * namesakes take it themselves.
 */
#include "combat/damage_recording.hpp"

#include <algorithm>

#include "base/arith.hpp"
#include "base/clock.hpp"
#include "base/logger.hpp"
#include "combat/actor_rows.hpp"
#include "combat/nicknames.hpp"
#include "combat/party.hpp"
#include "combat/players.hpp"
#include "combat/reidentification.hpp"
#include "combat/summons.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = kStorageLogTarget;
constexpr std::int64_t kIdleGapMs = 30'001;
constexpr std::uint32_t kRosterEvery = 64;
// A skill row's first block of hit times: starting at eight skips the growth
// steps of one, two and four (three allocations and copies per row).
constexpr std::size_t kFirstHitTimes = 8;

bool in(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// Most of the sets a hit is checked against are empty: no hashing then.
template <class Set, class K> bool has(const Set& set, const K& key) { return !set.empty() && set.contains(key); }

// damage + multi-hit damage, added in 32 bits with wrap-around.
std::int32_t hit_amount(const DamageEvent& e) { return wrapping_add(e.damage, e.multi_hit_damage); }

bool is_player_skill(std::uint32_t skill) {
  return in(skill, 100'000, 199'999) || in(skill, 11'000'000, 19'999'999) || in(skill, 3'000'000, 3'999'999);
}

// try_emplace leaves an existing row alone, so the key's fields are written only for a new one.
// Later amounts with the same key add to its total, and each is also kept with its time.
void add_heal(HealRows& rows, SkillKey key, std::int64_t time_ms, std::int64_t amount) {
  auto [it, inserted] = rows.try_emplace(key);
  HealRow& row = it->second;
  if (inserted) {
    row.skill = key.skill;
    row.periodic = key.is_dot;
  }
  row.total = wrapping_add(row.total, amount);
  row.count += 1;
  row.ticks.emplace_back(time_ms, amount);
}

SkillStats& skill_row(ActorStats& actor, SkillKey key) {
  auto it = actor.skills.find(key);
  if (it == actor.skills.end()) it = actor.skills.emplace(key, SkillStats::fresh(key)).first;
  return it->second;
}

// Critical, back and frontal count once a hit however often their code comes;
// the others count every time.
void count_flags(SkillStats& s, const HitCodes& specs) {
  bool crit = false;
  bool back = false;
  bool frontal = false;
  for (std::uint8_t code : specs) {
    std::int32_t* counter = nullptr;
    switch (code) {
      case 0: back = true; break;
      case 1: crit = true; break;
      case 6: frontal = true; break;
      case 2: counter = &s.shield_block; break;
      case 3: counter = &s.parry; break;
      case 4: counter = &s.perfect; break;
      case 5: counter = &s.double_hit; break;
      case 7: counter = &s.iron_wall; break;
      case 8: counter = &s.regeneration; break;
      case 9: counter = &s.perfect_block; break;
      default: break;
    }
    if (counter) *counter = wrapping_add(*counter, 1);
  }
  if (crit) s.crit = wrapping_add(s.crit, 1);
  if (back) s.back = wrapping_add(s.back, 1);
  if (frontal) s.frontal = wrapping_add(s.frontal, 1);
}

void record_target_hit(StorageData& d, const DamageEvent& e, HitRowCache& cache) {
  const auto ts = static_cast<std::int64_t>(e.timestamp);
  // On a change of target the facts may still hold the record from an earlier hit, so hits
  // alternating between two targets need no new look-up unless the two ids share a slot. The actor
  // and skill rows belong to the old target and are dropped either way.
  if (!cache.record || cache.target != e.target) {
    HitRowCache::Facts& known = HitRowCache::facts_of(cache.target_facts, e.target);
    if (!known.record) {
      auto it = d.targets.find(e.target);
      if (it == d.targets.end()) it = d.targets.emplace(e.target, TargetRecord::fresh(e.target, ts)).first;
      known.record = &it->second;
    }
    cache.clear_rows();
    cache.target = e.target;
    cache.record = known.record;
  }
  TargetRecord& record = *cache.record;
  // With the last hit at 10000, a hit at 40000 is 30000 ms later and continues the record, while
  // one at 40001 starts it afresh. A hit older than the last gives a negative gap and never
  // resets.
  if (record.last_hit_ms > 0 && saturating_sub(ts, record.last_hit_ms) >= kIdleGapMs) {
    logging::info(kLog, "Idle reset: target {} — gap {}ms", e.target, saturating_sub(ts, record.last_hit_ms));
    // Assigned in place, so pointers to the record itself stay good, but the rows inside it are
    // replaced and both pointers to them must go.
    record = TargetRecord::fresh(e.target, ts);
    cache.actor_row = nullptr;
    cache.skill = nullptr;
  } else {
    // Hits may arrive out of time order; min and max widen the span instead of moving it
    // backwards.
    record.first_hit_ms = std::min(record.first_hit_ms, ts);
    record.last_hit_ms = std::max(record.last_hit_ms, ts);
  }
  const std::int32_t amount = hit_amount(e);
  record.total_damage = wrapping_add(record.total_damage, std::int64_t{amount});
  record.last_event_seq = static_cast<std::int64_t>(e.seq);

  if (!cache.actor_row || cache.actor != e.actor) {
    cache.actor = e.actor;
    cache.actor_row = &record.actors[e.actor];
    // The cached skill row lies in the previous actor's row, so it cannot outlive the change of
    // actor, even when the skill is the same.
    cache.skill = nullptr;
  }
  ActorStats& actor = *cache.actor_row;
  actor.damage = wrapping_add(actor.damage, std::int64_t{amount});
  actor.last_hit_ms = std::max(actor.last_hit_ms, ts);
  // The first skill that yields a class decides it; skills without one leave the question open for
  // the next hit.
  if (actor.class_id == kNoClass) actor.class_id = class_from_skill_code(e.skill);

  const SkillKey key{e.skill, static_cast<std::uint8_t>(e.is_dot ? 1 : 0)};
  // The key includes the periodic flag, so direct hits and ticks of one skill go to separate rows.
  if (!cache.skill || !(cache.key == key)) {
    cache.key = key;
    cache.skill = &skill_row(actor, key);
  }
  SkillStats& s = *cache.skill;
  s.hits = wrapping_add(s.hits, 1);
  s.damage = saturating_add(s.damage, amount);
  // Minimum and maximum look at the main damage alone, while the totals include the multi-hit
  // part: 100 with 40 on top adds 140 to the damage but compares as 100.
  s.min_damage = std::min(s.min_damage, e.damage);
  s.max_damage = std::max(s.max_damage, e.damage);
  count_flags(s, e.specs);
  if (e.multi_hit_count > 0) {
    s.multi_hit_count = wrapping_add(s.multi_hit_count, 1);
    s.multi_hit_damage = saturating_add(s.multi_hit_damage, e.multi_hit_damage);
    s.multi_hit_hits = wrapping_add(s.multi_hit_hits, e.multi_hit_count);
  }
  s.regen = saturating_add(s.regen, e.extra);
  if (e.extra > 0) actor.regen = wrapping_add(actor.regen, std::int64_t{e.extra});
  if (s.hit_times.capacity() == 0) s.hit_times.reserve(kFirstHitTimes);
  s.hit_times.push_back(ts);
  for (std::size_t i = 0; i < s.skill_specs.size(); ++i) {
    if (e.skill_specs[i]) s.skill_specs[i] = 1;  // only ever set
  }
}

void record_damage(DataStorage& storage, StorageData& d, const DamageEvent& e, std::optional<std::int64_t> now,
                   HitRowCache& cache) {
  // Summon link by skill: the hit only says who owns whom.
  if (in(e.skill, 16'990'000, 16'999'999) || in(e.skill, 16'770'000, 16'779'999)) {
    // The skill range tells which end is the summon. With skill 16990004, actor 500 and target
    // 200, 500 belongs to 200; with 16770001 the same pair is read the other way round.
    const bool actor_is_summon = in(e.skill, 16'990'000, 16'999'999);
    const EntityId summon = actor_is_summon ? e.actor : e.target;
    const EntityId owner = actor_is_summon ? e.target : e.actor;
    d.muted_summons.erase(summon);
    cache.clear();  // a link may fold rows together
    if (attach_summon_locked(d, static_cast<std::int32_t>(summon), static_cast<std::int32_t>(owner))) {
      logging::debug(kLog, "Summon {} linked to owner {} by skill {}", summon, owner, e.skill);
      storage.bump_damage_generation();
    }
    return;
  }

  if (e.is_dot) {
    // Ticks of a muted summon are dropped, whereas a direct hit by it, below, lifts the mute and
    // is recorded.
    if (has(d.muted_summons, e.actor)) return;
  } else if (!d.muted_summons.empty()) {
    d.muted_summons.erase(e.actor);
  }

  // A mob hitting a player: only the damage taken is kept.
  if (in(e.skill, 1'000'000, 9'999'999) && has(d.mob_codes, e.actor) && !has(d.summon_owners, e.actor)) {
    const EntityId owner = resolve_summon_owner_id(e.target, d.summon_owners);
    if (d.players.contains(owner)) {
      if (ActorStats* row = find_actor_row(d, owner, true, e.actor)) {
        row->damage_received = wrapping_add(row->damage_received, std::int64_t{hit_amount(e)});
        row->hits_received = wrapping_add(row->hits_received, 1);
      }
    }
    return;
  }

  // Both stay where they are: clear() below only empties the bits.
  std::uint8_t& actor_facts = HitRowCache::facts_of(cache.actor_facts, e.actor).bits;
  std::uint8_t& target_facts = HitRowCache::facts_of(cache.target_facts, e.target).bits;

  // Once the actor is listed, listing it again changes nothing.
  if (!(actor_facts & HitRowCache::kListed) && is_player_skill(e.skill) &&
      !has(d.confirmed_summons, e.actor) && !has(d.marked_summons, e.actor) && !has(d.summon_owners, e.actor)) {
    if (d.players.insert(e.actor).second) {
      cache.clear();  // rows may be folded or withdrawn
      refresh_player_tables_locked(d);
    }
    // Set after the block above, because clear() wipes the bits of each entry.
    actor_facts |= HitRowCache::kListed;
  }

  // The side of an entity: that of its summon owner, a player's or not.
  auto side = [&](EntityId id, std::uint8_t& facts) {
    // Two bits are needed to tell a known "not a player" from an answer not looked up yet.
    if (!(facts & HitRowCache::kSideKnown)) {
      // Without summon links an entity can only stand for itself, so its own listing settles the
      // side and no owner has to be resolved.
      const bool listed = d.summon_owners.empty() ? (facts & HitRowCache::kListed) || d.players.contains(id)
                                                  : d.players.contains(resolve_summon_owner_id(id, d.summon_owners));
      facts |= HitRowCache::kSideKnown | (listed ? HitRowCache::kPlayerSide : 0);
    }
    return (facts & HitRowCache::kPlayerSide) != 0;
  };
  const bool player_side = side(e.actor, actor_facts);

  // Between players a hit is a heal; it never reaches a target record.
  if (player_side && side(e.target, target_facts)) {
    const std::int32_t amount = hit_amount(e);
    if (amount <= 0) return;
    if (ActorStats* row = find_actor_row(d, e.actor, false, 0)) row->party_heal = wrapping_add(row->party_heal, std::int64_t{amount});
    // The heal is filed under the actor itself, even for a summon, and with flag 0, so periodic
    // and direct heals of a skill share a row. It is kept whether or not the actor has a row found
    // above.
    add_heal(d.heal_records[e.actor], SkillKey{e.skill, 0}, static_cast<std::int64_t>(e.timestamp), amount);
    return;
  }

  if (player_side && !(target_facts & HitRowCache::kHitNoted)) {
    d.player_hit_targets.insert(e.target);
    target_facts |= HitRowCache::kHitNoted;
  }

  // The first class noted for an actor stays.
  if (!(actor_facts & HitRowCache::kClassed)) {
    // The bit is set only when the skill gives a class, so an actor whose first skills give none
    // is tried again on later hits.
    if (ClassId c = class_from_skill_code(e.skill); c != kNoClass) {
      d.actor_classes.try_emplace(e.actor, c);
      actor_facts |= HitRowCache::kClassed;
    }
  }

  // The first boss hit after a clear ends the trash segment before it.
  if (has(d.boss_entities, e.target)) {
    // Runs before the hit is recorded, so the boss hit becomes the first of the new segment. Later
    // boss hits find boss_engaged set and clear nothing.
    if (!d.boss_engaged && !d.targets.empty()) {
      logging::info(kLog, "Boss encounter auto-reset: boss entity {} hit, clearing trash segment", e.target);
      // The cache points into the records erased on the next line, so it has to be emptied with
      // them.
      cache.clear();
      d.targets.clear();
      d.pending_dummy_dots.clear();
      d.killed_in_combat.clear();
    }
    d.boss_engaged = true;
  }

  // Periodic hits on a training dummy wait for the actor's next direct hit there.
  if (has(d.dummy_entities, e.target)) {
    const DummyDotKey key{e.target, e.actor};
    if (e.is_dot) {
      d.pending_dummy_dots[key].push_back(e);
      return;
    }
    // extract() takes the queue out of the map, so no tick is counted twice. The ticks go straight
    // to record_target_hit(), as record_damage() would queue them again, and ahead of the direct
    // hit: ticks 1 and 2 followed by hit 3 are recorded as 1, 2, 3.
    if (auto held = d.pending_dummy_dots.extract(key)) {
      for (const DamageEvent& tick : held.mapped()) record_target_hit(d, tick, cache);
    }
  }

  record_target_hit(d, e, cache);
  storage.bump_damage_generation();
  // A batch passes its own clock reading so that its hits share one time; a lone call passes none
  // and the clock is read here.
  storage.last_damage_ms.store(now ? *now : now_ms(), std::memory_order_relaxed);

  // A name that was waiting for this actor is applied only now, when the hit has given it a row,
  // and only if it has no nickname yet.
  if (!d.pending_names.empty() && !d.nicknames.contains(e.actor)) {
    if (auto pending = d.pending_names.extract(e.actor)) {
      cache.clear();  // a name may fold this row into another
      set_nickname_locked(d, e.actor, pending.mapped(), false);
    }
  }

  // Counts only hits that got this far: heals, mob hits and queued ticks have returned earlier.
  // The 64th triggers the attempt and the count starts again from zero.
  if (++d.roster_class_counter >= kRosterEvery) {
    d.roster_class_counter = 0;
    if (resolve_roster_by_class_locked(d)) cache.clear();  // a name may fold rows
  }
}

}  // namespace

// A lone call gets a cache of its own here, not in the recording itself: a cache
// is a few hundred bytes to clear, too many to spend on each hit of a batch.
void record_target_hit_locked(StorageData& d, const DamageEvent& e, HitRowCache* rows) {
  if (rows) return record_target_hit(d, e, *rows);
  HitRowCache none;
  record_target_hit(d, e, none);
}

void record_damage_event(DataStorage& storage, DamageEvent event) {
  auto guard = storage.write();
  record_damage_event_locked(storage, *guard, event, std::nullopt, nullptr);
}

void record_damage_event_locked(DataStorage& storage, StorageData& d, const DamageEvent& e,
                                std::optional<std::int64_t> now, HitRowCache* rows) {
  if (rows) return record_damage(storage, d, e, now, *rows);
  HitRowCache none;
  record_damage(storage, d, e, now, none);
}

bool record_skill_hit(DataStorage& storage, EntityId target, EntityId actor, std::uint32_t skill, bool resisted) {
  return record_skill_hit_locked(storage, *storage.write(), target, actor, skill, resisted);
}

// Never creates a target or actor row: a miss before the actor's first recorded hit on the target
// gives false and leaves no trace. Once that row exists, the skill row is made if needed, always
// the direct one with flag 0.
bool record_skill_hit_locked(DataStorage& storage, StorageData& d, EntityId target, EntityId actor,
                             std::uint32_t skill, bool resisted) {
  auto t = d.targets.find(target);
  if (t == d.targets.end()) return false;
  auto row = t->second.actors.find(actor);
  if (row == t->second.actors.end()) return false;
  SkillStats& s = skill_row(row->second, SkillKey{skill, 0});
  if (resisted) {
    s.resist = wrapping_add(s.resist, 1);
  } else {
    s.miss = wrapping_add(s.miss, 1);
  }
  storage.bump_damage_generation();
  return true;
}

void record_periodic_tick(DataStorage& storage, EntityId entity, std::uint32_t skill, std::int64_t amount,
                          std::uint8_t periodic, std::int64_t time_ms) {
  // Screens out bad input before the write lock is taken. The id's look-up ends its own lock
  // first, so the locked version checks again in case the state changed in between.
  if (amount <= 0 || !is_accepted_entity_id(storage, static_cast<std::int32_t>(entity))) return;
  record_periodic_tick_locked(*storage.write(), entity, skill, amount, periodic, time_ms);
}

void record_periodic_tick_locked(StorageData& d, EntityId entity, std::uint32_t skill, std::int64_t amount,
                                 std::uint8_t periodic, std::int64_t time_ms) {
  // The id is tested as a signed number, so one above 2147483647 turns negative and is refused.
  // Testing before heal_records[entity] also keeps refused ids from leaving empty entries.
  if (amount <= 0 || !is_accepted_entity_id_locked(d, static_cast<std::int32_t>(entity))) return;
  add_heal(d.heal_records[entity], SkillKey{skill, periodic}, time_ms, amount);
}

void record_power_scalar(DataStorage& storage, std::int32_t actor, std::int32_t value) {
  if (actor < 1 || value < 1) return;
  record_power_scalar_locked(*storage.write(), actor, value);
}

void record_power_scalar_locked(StorageData& d, std::int32_t actor, std::int32_t value) {
  if (actor < 1 || value < 1) return;
  auto& values = d.power_scalars[static_cast<EntityId>(actor)];
  // With 15 values held another still goes in and makes 16; after that new ones are dropped and
  // the early ones stay.
  if (values.size() <= 15) values.insert(static_cast<std::uint32_t>(value));
}

bool is_accepted_entity_id_locked(const StorageData& d, std::int32_t id) {
  if (id > 99) return true;
  if (id < 1) return false;
  return d.small_entity_ids.contains(static_cast<EntityId>(id));
}

bool is_accepted_entity_id(const DataStorage& storage, std::int32_t id) {
  // The same bounds as in the locked version, tested first so that only ids 1 to 99 cost a read
  // lock.
  if (id > 99) return true;
  if (id < 1) return false;
  return is_accepted_entity_id_locked(*storage.read(), id);
}

}  // namespace quorrix
