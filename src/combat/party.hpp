#pragma once
// Party roster, map and dungeon.
#include <cstdint>

#include "combat/data_storage.hpp"

namespace quorrix {

// Names the one unnamed player of a class after the one unnamed roster member of
// that class; inside the caller's write lock.
void resolve_roster_by_class_locked(StorageData& d);

// The local player's server id, 0 when none is known.
std::uint16_t local_server_id(const DataStorage& storage);

// Replaces the supporter roster in force; readers holding the old handle keep it.
void install_supporter_roster(DataStorage& storage, SupporterRoster roster);

}  // namespace quorrix
