#pragma once
// Records found anywhere inside a byte range of a chunk: loot lists, entity
// states, spawn and name occurrences, character lists, identity records and the
// party roster. Pure scanners; record_pass.hpp applies what they find. Each one
// also runs over the candidates of a shared trigger walk, appending to `out`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/name_text.hpp"
#include "base/types.hpp"
#include "decode/messages/byte_triggers.hpp"

namespace quorrix {

struct LootRecord {
  std::string name;
  ByteRange range;
  std::uint32_t entity = 0;  // the looted entity
  std::uint32_t looter = 0;
  std::uint16_t server = 0;
};
std::vector<LootRecord> scan_loot_records(Bytes bytes);
void scan_loot_records(Bytes bytes, Candidates& candidates, std::vector<LootRecord>& out);

struct EntityState {
  std::uint32_t entity = 0;
  std::int32_t hp = 0;
};
// Searched in the whole buffer; records whose HP is implausibly large are skipped.
std::vector<EntityState> scan_entity_states(Bytes buffer);
void scan_entity_states(Bytes buffer, Candidates& candidates, std::vector<EntityState>& out);

struct SpawnOccurrence {
  std::size_t position = 0;
  std::uint8_t low_byte = 0;  // 0x40, 0x41, 0x44 or 0x45
  std::uint32_t id = 0;
};
std::vector<SpawnOccurrence> scan_spawn_occurrences(Bytes bytes);
void scan_spawn_occurrences(Bytes bytes, Candidates& candidates, std::vector<SpawnOccurrence>& out);

struct CharacterListEntry {
  std::uint32_t entity = 0;
  std::string name;
};
// The entry at `i`, if one stands there.
std::optional<CharacterListEntry> character_list_entry_at(Bytes bytes, std::size_t i);

inline constexpr std::uint8_t kPlayerRecordClass = 254;

struct IdentityRecord {
  std::optional<std::string> name;  // none: unnamed (tutorial) character
  ByteRange range;
  std::uint16_t server = 0;
  std::uint8_t class_byte = kNoClass;  // kPlayerRecordClass for player records and unnamed characters
  std::uint32_t entity = 0;
  bool self = false;                 // 33 36: the logged-in character's own record
  std::optional<std::uint32_t> level;
};
std::vector<IdentityRecord> scan_identity_records(Bytes bytes);
void scan_identity_records(Bytes bytes, Candidates& candidates, std::vector<IdentityRecord>& out);

// Class numbers of identity and roster records, in blocks of four.
ClassId class_of_class_number(std::uint32_t number);

struct PartyRoster {
  std::vector<PartyRow> members;
  std::vector<ByteRange> name_ranges;
  std::int32_t dungeon = 0;
  bool complete = false;
};
std::vector<PartyRoster> scan_party_rosters(Bytes bytes);
void scan_party_rosters(Bytes bytes, Candidates& candidates, std::vector<PartyRoster>& out);

}  // namespace quorrix
