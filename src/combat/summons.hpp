#pragma once
// Summons and their owners.
#include <cstdint>

#include "combat/data_storage.hpp"

namespace quorrix {

// The root owner of `entity` through `owners`: at most 16 links, stopping at a
// cycle; ids of 0 and below come back unchanged. Takes no lock: pass a locked or
// copied map.
std::int32_t resolve_summon_owner(std::int32_t entity, const HashMap<EntityId, EntityId>& owners);
inline EntityId resolve_summon_owner_id(EntityId entity, const HashMap<EntityId, EntityId>& owners) {
  return static_cast<EntityId>(resolve_summon_owner(static_cast<std::int32_t>(entity), owners));
}

// Links `summon` to `owner` and confirms it; false when nothing was written.
bool attach_summon_locked(StorageData& d, std::int32_t summon, std::int32_t owner);

// A spawn message names the owner: attach and count it as a change.
void confirm_summon(DataStorage& storage, EntityId summon, EntityId owner);

// Re-points a confirmed summon's link; refused for anything that looks like a
// player, a player's target, an NPC owner or an owner of another class.
void link_summon(DataStorage& storage, EntityId owner, EntityId summon);
void link_summon_locked(StorageData& d, EntityId owner, EntityId summon);

// Every NPC or summon spawn: the entity's earlier identity goes, and it is no
// player any more unless its name is authoritative.
void mark_summon(DataStorage& storage, EntityId entity);
void mark_summon_locked(StorageData& d, EntityId entity);

// Registers an owner id of 1..99 as a real entity; other ids change nothing.
void mark_summon_candidate(DataStorage& storage, EntityId entity);

// An owned summon's periodic hits are dropped until its next direct hit.
void mute_summon(DataStorage& storage, EntityId entity);

bool is_confirmed_summon(const DataStorage& storage, EntityId entity);
// The entity is a summon with an owner.
bool has_summon_owner(const DataStorage& storage, EntityId entity);

// Before a packet file is replayed: buffs and every summon table.
void clear_summons_and_abnormals(DataStorage& storage);

}  // namespace quorrix
