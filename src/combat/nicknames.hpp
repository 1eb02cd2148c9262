#pragma once
// Nicknames of entities, the names waiting for their entity, names bound by the
// user, authoritative names and the server of a nickname.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "combat/data_storage.hpp"

namespace quorrix {

// Gives `entity` the name under the nickname rules (competing names, eviction of
// another holder), inside the caller's write lock.
void set_nickname_locked(StorageData& d, EntityId entity, const std::string& name, bool forced);

// Names an entity the combat state already knows, unless an authoritative name
// stands against it.
void register_player_name(DataStorage& storage, EntityId entity, const std::string& name);
void register_player_name_locked(StorageData& d, EntityId entity, const std::string& name);
// Keeps the name for when the entity (which has no nickname yet) first deals damage.
void store_nickname_record(DataStorage& storage, EntityId entity, const std::string& name);
// A name from the game's own name records: authoritative, forced.
void register_named_player(DataStorage& storage, EntityId entity, const std::string& name);
void register_named_player_locked(StorageData& d, EntityId entity, const std::string& name);
// A name the user bound: kept across identity clears, authoritative, forced.
void bind_local_identity(DataStorage& storage, EntityId entity, const std::string& name);

std::optional<std::string> nickname_of(const DataStorage& storage, EntityId entity);
bool has_nickname(const DataStorage& storage, EntityId entity);
// An entity whose nickname equals the text byte for byte.
std::optional<EntityId> entity_of_nickname(const DataStorage& storage, std::string_view name);

// Before a packet file is replayed: every learnt name goes, bound names come back.
void clear_identities(DataStorage& storage);
// The reset command: names go except authoritative ones and the local player's own.
void forget_local_player(DataStorage& storage);

// Stores the server (1000..2999) of a nickname; at most 10,000 nicknames.
void record_nickname_server(DataStorage& storage, const std::string& nickname, std::uint16_t server);
// The server id stored for the trimmed nickname, 0 when none.
std::uint16_t server_id_of_nickname(const DataStorage& storage, std::string_view nickname);
std::uint16_t server_id_of_nickname_locked(const StorageData& d, std::string_view nickname);

}  // namespace quorrix
