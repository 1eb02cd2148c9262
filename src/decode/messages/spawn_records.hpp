#pragma once
// Spawn (0x3640/0x3641), entity-name (0x3644/0x3645) and summon-owner (0x8D04)
// messages. The decoders are pure: bytes in, a typed record out. What a record
// means for the combat state is applied in spawn_messages.hpp.
#include <cstdint>
#include <optional>
#include <string>

#include "base/byte_reader.hpp"
#include "base/name_text.hpp"

namespace quorrix {

// Large ids of spawned entities fold into a small key space; every storage call
// of a spawn uses the key.
std::uint32_t entity_key(std::uint32_t id);

struct SpawnName {
  std::string name;
  ByteRange range;
};
// The name of a spawn whose kind byte stands at `o`.
std::optional<SpawnName> read_spawn_name(Bytes data, std::size_t o);

struct EntityName {
  std::string name;
  std::uint32_t entity = 0;
  ByteRange range;
};
// `p` is the position just after the opcode bytes.
std::optional<EntityName> parse_entity_name_record(Bytes data, std::size_t p);

struct OwnerRecord {
  std::uint32_t summon = 0;
  std::uint32_t owner = 0;
  bool has_name = false;
  std::size_t name_pos = 0;
  std::size_t name_len = 0;
};
// Only at the start of a message (its length varint first).
std::optional<OwnerRecord> parse_summon_owner_record(Bytes message);

struct NpcBlock {
  std::uint32_t code = 0;
  std::optional<std::int32_t> max_hp;
};
// The NPC code block of a spawn (searched from `o`) and the HP pair after it.
std::optional<NpcBlock> decode_npc_block(Bytes data, std::size_t o);

// Everything a spawn message may carry, each owner form already checked for
// what the bytes alone can tell.
struct SpawnRecord {
  std::uint32_t entity = 0;  // entity_key of the wire id
  bool has_body = false;     // false: too short for anything past the id
  std::uint8_t kind = 0;
  std::optional<SpawnName> name;
  std::optional<NpcBlock> npc;
  std::optional<std::uint32_t> parent_key_owner;  // owner field, kind 0x5F only
  std::optional<std::uint32_t> owner_key;         // 80 75 D5 2A BB 03 00 00 + varint
  std::optional<std::uint32_t> owner_tag;         // 07 02 01|06 + u32
};
// `p` is the position just after the opcode bytes; absent when no id reads there.
std::optional<SpawnRecord> decode_spawn(Bytes data, std::size_t p);

}  // namespace quorrix
