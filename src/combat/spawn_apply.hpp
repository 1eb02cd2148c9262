#pragma once
// What spawn, entity-name and summon-owner records mean for the combat state.
// Each storage call takes the storage's lock itself; nothing here holds a lock
// across two calls.
#include <cstdint>
#include <optional>
#include <string>

#include "combat/data_storage.hpp"
#include "decode/messages/spawn_records.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

// A spawn message (`p` just after its opcode): marks the entity, records an NPC,
// and links a summon to the owner its bytes or its name point at. True when it
// linked a summon.
bool handle_summon_link(DataStorage& storage, const NpcTable& npcs, Bytes data, std::size_t p);
bool handle_summon_link(DataStorage& storage, const NpcTable& npcs, const SpawnRecord& spawn);

// The NPC code, boss and dummy marks and maximum HP of a spawned NPC.
void apply_npc_block(DataStorage& storage, const NpcTable& npcs, EntityId entity, const NpcBlock& npc);

// Gives the owner the name its summon's spawn carried, unless it has one or is an NPC.
void note_summon_spawn(DataStorage& storage, EntityId owner, const std::optional<std::string>& name);

// An authoritative name from the game's name records.
void handle_entity_name(DataStorage& storage, const EntityName& record);

// Re-points a confirmed summon and names the owner from the record's name field.
void handle_owner_record(DataStorage& storage, Bytes message, const OwnerRecord& record);
// The same with the name field already read (none: no field, or not a name).
void handle_owner_record(DataStorage& storage, const OwnerRecord& record, const std::optional<std::string>& name);

// Names an entity from a name field of `n` bytes at `pos`; true when it did.
bool handle_loot_record(DataStorage& storage, Bytes data, EntityId entity, std::size_t pos, std::size_t n);
// The same with the field read: unless the entity has a name or is a summon.
bool handle_loot_name(DataStorage& storage, EntityId entity, const std::string& name);

}  // namespace quorrix
