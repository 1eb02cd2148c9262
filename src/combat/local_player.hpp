#pragma once
// The local player's identity: which entity is the user's own character, from
// self records, own-stats records, loot records, party-scope records or the user.
#include <cstdint>
#include <optional>
#include <string>

#include "combat/data_storage.hpp"

namespace quorrix {

// How an entity id is kept in `local_player_id`.
inline std::int64_t local_id_of(EntityId entity) { return static_cast<std::int32_t>(entity); }

// The local player's entity id widened with its sign; compare its low 32 bits.
std::optional<std::int64_t> local_player(const DataStorage& storage);
std::optional<std::string> local_nickname(const DataStorage& storage);

// The game's self record names the local player (an unnamed tutorial character
// passes no name). True when the identity changed, or was last set from loot.
bool set_self_identity(DataStorage& storage, EntityId entity, const std::optional<std::string>& nickname);
// A loot record for an existing target; true when the identity changed.
bool identify_local_player_from_loot(DataStorage& storage, EntityId target, EntityId player, const std::string& name);
// The entity when three own-stats records in a row just made it the local player.
std::optional<EntityId> identify_local_player_from_own_stats(DataStorage& storage, EntityId entity);
void identify_local_player_from_party_scope(DataStorage& storage, EntityId entity);
// May the user bind this entity as the local actor without overriding a self record.
bool may_bind_local_actor(const DataStorage& storage, std::int64_t entity, bool manual);
// Class 255 and an absent level keep what an earlier record of the same name said.
void set_self_record(DataStorage& storage, const std::string& nickname, ClassId class_id,
                     std::optional<std::uint32_t> level);

}  // namespace quorrix
