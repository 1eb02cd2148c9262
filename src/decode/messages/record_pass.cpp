#include "decode/messages/record_pass.hpp"

#include "decode/messages/spawn_records.hpp"

namespace quorrix {
namespace {

Bytes range_of(Bytes chunk, const ByteRange& r) { return slice(chunk, r.start, r.end); }

void spawn_occurrences(DecodeSink& sink, Bytes chunk, ByteRange r, const TriggerPositions& triggers,
                       std::vector<SpawnOccurrence>& found) {
  Candidates starts = triggers.in(Trigger::spawn, r);
  if (starts.empty()) return;  // most ranges hold no candidate of a kind
  const Bytes range = range_of(chunk, r);
  found.clear();
  scan_spawn_occurrences(range, starts, found);
  for (const auto& o : found) {
    const std::size_t p = o.position + 2;
    if (o.low_byte == 0x44 || o.low_byte == 0x45) {
      if (auto name = parse_entity_name_record(range, p)) sink.entity_name(*name);
      continue;
    }
    if (sink.is_known_npc(entity_key(o.id))) continue;
    if (p >= range.size()) continue;
    if (auto spawn = decode_spawn(range, p)) sink.spawn(*spawn);
  }
}

// While no self record names the local player, a character list entry under the
// local nickname binds it. True when an entry was handed on.
bool character_list(DecodeSink& sink, Bytes range, const std::string& nickname) {
  for (std::size_t i = 0; i + 5 < range.size(); ++i) {
    auto entry = character_list_entry_at(range, i);
    if (!entry || entry->name != nickname) continue;
    sink.character_list_entry(*entry);
    return true;
  }
  return false;
}

// The nickname is asked for once per pass, not once per range: between ranges
// only a handed-on entry can change the answer, so it is asked again after one.
void character_lists(DecodeSink& sink, Bytes chunk, std::span<const ByteRange> ranges) {
  if (ranges.empty()) return;
  auto nickname = sink.unbound_local_nickname();
  for (const auto& r : ranges) {
    if (!nickname || nickname->empty()) return;
    if (character_list(sink, range_of(chunk, r), *nickname)) nickname = sink.unbound_local_nickname();
  }
}

}  // namespace

void identity_records(DecodeSink& sink, Bytes chunk, ByteRange range, const TriggerPositions& triggers,
                      RecordBuffers& buffers) {
  Candidates starts = triggers.in(Trigger::identity, range);
  if (starts.empty()) return;
  buffers.identities.clear();
  scan_identity_records(range_of(chunk, range), starts, buffers.identities);
  for (const auto& r : buffers.identities) sink.identity_record(r);
}

void party_rosters(DecodeSink& sink, Bytes chunk, ByteRange range, const TriggerPositions& triggers,
                   RecordBuffers& buffers) {
  Candidates starts = triggers.in(Trigger::party_roster, range);
  if (starts.empty()) return;
  buffers.rosters.clear();
  scan_party_rosters(range_of(chunk, range), starts, buffers.rosters);
  for (auto& roster : buffers.rosters) sink.party_roster(std::move(roster));
}

void record_pass(DecodeSink& sink, Bytes chunk, std::span<const ByteRange> ranges, const TriggerPositions& triggers,
                 RecordBuffers& buffers) {
  // A phase without a candidate anywhere in the chunk finds nothing.
  if (!triggers.none(Trigger::loot)) {
    for (const auto& r : ranges) {
      Candidates starts = triggers.in(Trigger::loot, r);
      if (starts.empty()) continue;
      buffers.loot.clear();
      scan_loot_records(range_of(chunk, r), starts, buffers.loot);
      for (const auto& loot : buffers.loot) sink.loot_record(loot);
    }
  }
  // Entity states are searched across frame boundaries, bundles included.
  buffers.states.clear();
  Candidates states = triggers.all(Trigger::entity_state);
  scan_entity_states(chunk, states, buffers.states);
  for (const auto& state : buffers.states) sink.entity_state(state);
  if (!triggers.none(Trigger::spawn))
    for (const auto& r : ranges) spawn_occurrences(sink, chunk, r, triggers, buffers.spawns);
  character_lists(sink, chunk, ranges);
  if (!triggers.none(Trigger::identity))
    for (const auto& r : ranges) identity_records(sink, chunk, r, triggers, buffers);
  if (!triggers.none(Trigger::party_roster))
    for (const auto& r : ranges) party_rosters(sink, chunk, r, triggers, buffers);
}

}  // namespace quorrix
