#pragma once
// Recording damage and heal hits into the combat state, as the damage decoder
// hands them over.
#include <cstdint>
#include <optional>

#include "base/types.hpp"
#include "combat/data_storage.hpp"

namespace quorrix {

// The rows the last hit went to, kept across a run of hits applied under one
// write lock so that a hit on the same target, by the same actor or with the same
// skill skips those look-ups. Filled and emptied by the recording below, which
// empties it wherever rows may be removed, replaced or folded; never kept past
// the lock it was filled under.
struct HitRowCache {
  EntityId target = 0;
  TargetRecord* record = nullptr;
  EntityId actor = 0;
  ActorStats* actor_row = nullptr;  // in *record
  SkillKey key;
  SkillStats* skill = nullptr;      // in *actor_row
  void clear() {
    record = nullptr;
    actor_row = nullptr;
    skill = nullptr;
  }
};

// Decides what the hit means (summon link, mob hit on a player, heal between
// players, damage on a target) and records it; holds the write lock throughout.
void record_damage_event(DataStorage& storage, DamageEvent event);
// The same inside the caller's write lock; `now` is the time of the last damage,
// the clock when none.
void record_damage_event_locked(DataStorage& storage, StorageData& d, DamageEvent event,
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
