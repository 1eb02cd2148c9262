#pragma once
// The record pass: loot, entity-state, spawn and name, character-list, identity
// and party-roster records found in the plain and uncovered ranges of a chunk.
#include <span>

#include "base/byte_reader.hpp"
#include "combat/data_storage.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

// Six phases, each over all ranges before the next begins.
void record_pass(DataStorage& storage, const NpcTable& npc_names, Bytes chunk, std::span<const ByteRange> ranges);
void handle_identity_records(DataStorage& storage, Bytes range);
void handle_party_roster(DataStorage& storage, Bytes range);

}  // namespace quorrix
