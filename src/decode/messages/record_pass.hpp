#pragma once
// The record pass: loot, entity-state, spawn and name, character-list, identity
// and party-roster records found in the plain and uncovered ranges of a chunk.
#include <span>
#include <vector>

#include "base/byte_reader.hpp"
#include "decode/messages/byte_triggers.hpp"
#include "decode/messages/record_scanners.hpp"
#include "decode/sink.hpp"

namespace quorrix {

// What the record scanners found in one range, kept from chunk to chunk so that
// scanning takes no fresh memory.
struct RecordBuffers {
  std::vector<LootRecord> loot;
  std::vector<EntityState> states;
  std::vector<SpawnOccurrence> spawns;
  std::vector<IdentityRecord> identities;
  std::vector<PartyRoster> rosters;
};

// Six phases, each over all ranges before the next begins. `triggers` holds the
// walk over `chunk`.
void record_pass(DecodeSink& sink, Bytes chunk, std::span<const ByteRange> ranges, const TriggerPositions& triggers,
                 RecordBuffers& buffers);
void identity_records(DecodeSink& sink, Bytes chunk, ByteRange range, const TriggerPositions& triggers,
                      RecordBuffers& buffers);
void party_rosters(DecodeSink& sink, Bytes chunk, ByteRange range, const TriggerPositions& triggers,
                   RecordBuffers& buffers);

}  // namespace quorrix
