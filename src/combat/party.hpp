#pragma once
// Party roster, map and dungeon.
#include <cstdint>
#include <string>
#include <vector>

#include "combat/data_storage.hpp"

namespace quorrix {

// 0 in the open world; the map itself for dungeon maps (600,000..699,999) or
// when the roster announced it.
std::int32_t dungeon_for_map(std::uint32_t map_id, std::int32_t pending_dungeon);

// A roster message. A complete roster that shows the party has ended runs the
// reset hook with no lock held, then clears the combat data.
void update_party_roster(DataStorage& storage, std::vector<PartyRow> rows, bool complete);
// The dungeon id a roster announced (above 0), before its rows are taken.
void announce_dungeon(DataStorage& storage, std::int32_t dungeon);
void set_map(DataStorage& storage, std::uint32_t map_id);

// Names the one unnamed player of a class after the one unnamed roster member of
// that class; inside the caller's write lock. True when it named anyone.
bool resolve_roster_by_class_locked(StorageData& d);
// Runs the class resolution when `name` is a roster member.
void resolve_roster_member_locked(StorageData& d, const std::string& name);

// The local player's server id, 0 when none is known.
std::uint16_t local_server_id(const DataStorage& storage);

// Replaces the supporter roster in force; readers holding the old handle keep it.
void install_supporter_roster(DataStorage& storage, SupporterRoster roster);

}  // namespace quorrix
