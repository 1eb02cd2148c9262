#pragma once
// Hooks for name-carrying records read outside the message handler: the record
// pass over each chunk and bundle, and the identity and party-roster records of
// bundles embedded inside plain frames.
#include <span>

#include "base/byte_reader.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {
class DataStorage;
}

namespace quorrix::hooks {

// `ranges` are uncovered_and_plain_ranges over `chunk` (a top-level chunk or the
// unpacked bytes of one bundle).
void record_pass(DataStorage& storage, const NpcTable& npc_names, Bytes chunk, std::span<const ByteRange> ranges);
// One range of an embedded bundle's unpacked bytes; all ranges go to the identity
// records first, then all of them to the party roster.
void identity_records(DataStorage& storage, Bytes range);
void party_roster(DataStorage& storage, Bytes range);

}  // namespace quorrix::hooks
