#pragma once
// The record pass: loot, entity-state, spawn and name, character-list, identity
// and party-roster records found in the plain and uncovered ranges of a chunk.
#include <span>

#include "base/byte_reader.hpp"
#include "decode/sink.hpp"

namespace quorrix {

// Six phases, each over all ranges before the next begins.
void record_pass(DecodeSink& sink, Bytes chunk, std::span<const ByteRange> ranges);
void identity_records(DecodeSink& sink, Bytes range);
void party_rosters(DecodeSink& sink, Bytes range);

}  // namespace quorrix
