#include "decode/messages/record_pass.hpp"

#include "decode/messages/record_scanners.hpp"
#include "decode/messages/spawn_records.hpp"

namespace quorrix {
namespace {

Bytes range_of(Bytes chunk, const ByteRange& r) { return slice(chunk, r.start, r.end); }

void spawn_occurrences(DecodeSink& sink, Bytes range) {
  for (const auto& o : scan_spawn_occurrences(range)) {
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
// local nickname binds it.
void character_list(DecodeSink& sink, Bytes range) {
  const auto nickname = sink.unbound_local_nickname();
  if (!nickname || nickname->empty()) return;
  for (std::size_t i = 0; i + 5 < range.size(); ++i) {
    auto entry = character_list_entry_at(range, i);
    if (!entry || entry->name != *nickname) continue;
    sink.character_list_entry(*entry);
    return;
  }
}

}  // namespace

void identity_records(DecodeSink& sink, Bytes range) {
  for (const auto& r : scan_identity_records(range)) sink.identity_record(r);
}

void party_rosters(DecodeSink& sink, Bytes range) {
  for (auto& roster : scan_party_rosters(range)) sink.party_roster(std::move(roster));
}

void record_pass(DecodeSink& sink, Bytes chunk, std::span<const ByteRange> ranges) {
  for (const auto& r : ranges) {
    for (const auto& loot : scan_loot_records(range_of(chunk, r))) sink.loot_record(loot);
  }
  for (const auto& state : scan_entity_states(chunk)) sink.entity_state(state);
  for (const auto& r : ranges) spawn_occurrences(sink, range_of(chunk, r));
  for (const auto& r : ranges) character_list(sink, range_of(chunk, r));
  for (const auto& r : ranges) identity_records(sink, range_of(chunk, r));
  for (const auto& r : ranges) party_rosters(sink, range_of(chunk, r));
}

}  // namespace quorrix
