#pragma once
// Recording damage and heal hits into the combat state, as the damage decoder
// hands them over.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/types.hpp"
#include "combat/data_storage.hpp"

namespace quorrix {

// The rows the last hit went to, kept across a run of hits applied under one
// write lock so that a hit on the same target, by the same actor or with the same
// skill skips those look-ups. Filled and emptied by the recording below, which
// empties it wherever rows may be removed, replaced or folded. Kept past the lock
// it was filled under only by a writer that knows no one else has taken the write
// lock since (the combat sink, by the storage's write count).
//
// Beside the rows, what the checks of a hit found out about its actor and its
// target, so that later hits by that actor or on that target skip them: whether
// the actor is listed as a player, which side each is on after summon links,
// whether the actor's class and the target's player hit are noted. The tables
// those answers come from (players, summon links, classes, player-hit targets)
// change under the lock only on the recording's paths that call clear(). Kept
// for a few entities each, by a slot picked from the id: two ids that share a
// slot only take turns. A target's facts also hold its record once looked up.
struct HitRowCache {
  EntityId target = 0;
  TargetRecord* record = nullptr;
  EntityId actor = 0;
  ActorStats* actor_row = nullptr;  // in *record
  SkillKey key;
  SkillStats* skill = nullptr;      // in *actor_row

  // Bits of actor_facts and target_facts; none set is nothing known.
  static constexpr std::uint8_t kListed = 1;     // actor: in the players as itself
  static constexpr std::uint8_t kSideKnown = 2;  // the player-side answer below is known
  static constexpr std::uint8_t kPlayerSide = 4; // its summon owner (or itself) is a player
  static constexpr std::uint8_t kClassed = 8;    // actor: has a class noted
  static constexpr std::uint8_t kHitNoted = 16;  // target: noted as hit by a player
  struct Facts {
    EntityId id = 0;
    std::uint8_t bits = 0;
    TargetRecord* record = nullptr;
  };
  static constexpr std::size_t kFactSlots = 16;
  using FactTable = std::array<Facts, kFactSlots>;
  FactTable actor_facts{};
  FactTable target_facts{};

  // What is known about `id`; nothing when its slot held another id's.
  static Facts& facts_of(FactTable& table, EntityId id) {
    Facts& f = table[(id * 0x9E3779B1u) >> 28];
    if (f.id != id) f = Facts{id};
    return f;
  }

  // Forgets the rows, which stay valid otherwise, but not the facts.
  void clear_rows() {
    record = nullptr;
    actor_row = nullptr;
    skill = nullptr;
  }
  void clear() {
    clear_rows();
    // The ids stay: a hit holding its entry across clear() keeps the entry its own.
    for (Facts& f : actor_facts) f = Facts{f.id};
    for (Facts& f : target_facts) f = Facts{f.id};
  }
};

// Decides what the hit means (summon link, mob hit on a player, heal between
// players, damage on a target) and records it; holds the write lock throughout.
void record_damage_event(DataStorage& storage, DamageEvent event);
// The same inside the caller's write lock; `now` is the time of the last damage,
// the clock when none.
void record_damage_event_locked(DataStorage& storage, StorageData& d, const DamageEvent& event,
                                std::optional<std::int64_t> now, HitRowCache* rows);

// The statistics of one hit on its target, inside the caller's write lock.
void record_target_hit_locked(StorageData& d, const DamageEvent& event, HitRowCache* rows = nullptr);

// A miss (resisted false) or a resist on an actor that already has a row on the
// target; false when nothing was recorded.
bool record_skill_hit(DataStorage& storage, EntityId target, EntityId actor, std::uint32_t skill, bool resisted);
bool record_skill_hit_locked(DataStorage& storage, StorageData& d, EntityId target, EntityId actor,
                             std::uint32_t skill, bool resisted);

// A heal tick of `entity`; ignored for amounts of 0 and below and unaccepted ids.
void record_periodic_tick(DataStorage& storage, EntityId entity, std::uint32_t skill, std::int64_t amount,
                          std::uint8_t periodic, std::int64_t time_ms);
void record_periodic_tick_locked(StorageData& d, EntityId entity, std::uint32_t skill, std::int64_t amount,
                                 std::uint8_t periodic, std::int64_t time_ms);

// Notes a power scalar of the actor (at most 16 per actor).
void record_power_scalar(DataStorage& storage, std::int32_t actor, std::int32_t value);
void record_power_scalar_locked(StorageData& d, std::int32_t actor, std::int32_t value);

// Ids above 99 pass; 1..99 only once registered by a spawn, name or identity record.
bool is_accepted_entity_id(const DataStorage& storage, std::int32_t id);
bool is_accepted_entity_id_locked(const StorageData& d, std::int32_t id);

}  // namespace quorrix
