#pragma once
// Readable builders for game-stream byte fixtures: varints, frames, LZ4 bundles
// and the damage messages. Tests compose these instead of pasting hex.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qxtest {

using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes(std::initializer_list<int> values);
ByteVec cat(std::initializer_list<ByteVec> parts);
ByteVec repeat(std::uint8_t value, std::size_t count);
ByteVec utf8(const std::string& text);

ByteVec varint(std::uint32_t value);
ByteVec u16le(std::uint16_t value);
ByteVec u32le(std::uint32_t value);

// A frame: the LEB128 of body length + 4, then the body.
ByteVec frame(const ByteVec& body);
// A frame with opcode and payload: frame(u16le(opcode) + payload).
ByteVec message(std::uint16_t opcode, const ByteVec& payload);
// The body of a compressed frame: FF FF, u32 size, one raw LZ4 block of `frames`.
ByteVec bundle_body(const ByteVec& frames);
ByteVec bundle_body(const ByteVec& frames, std::uint32_t declared_size);
// A compressed frame holding `frames`.
ByteVec bundle(const ByteVec& frames);

// One record of the damage message. The defaults describe a plain hit whose
// damage is the second value (the first value, 1, is below every threshold).
struct DamageRecord {
  std::uint32_t target = 1000;
  std::uint32_t flags = 0x04;
  std::uint32_t ignored = 0;
  std::uint32_t actor = 2000;
  std::uint32_t skill = 11'010'000;
  std::uint8_t skipped = 0;
  std::uint32_t kind = 1;
  // Defaults to the zero-filled block of the flags' size; give it for flags with
  // a hit-flag byte (bit 1) or a record without damage (leave `values` empty).
  std::vector<std::uint8_t> block;
  bool omit_block = false;
  std::vector<std::uint32_t> values;  // varints after the block
  ByteVec tail;                       // raw bytes after the values
};

// A plain damage hit: flags 0x04, an 8-byte block, values 1 and `damage`.
DamageRecord hit(std::uint32_t target, std::uint32_t actor, std::uint32_t skill, std::uint32_t damage);
// The flag block for flags with bit 1 set: F, a varint, the marker b, padding.
ByteVec hit_flag_block(std::uint32_t flags, std::uint8_t hit_flags, std::uint8_t marker,
                       std::uint32_t ignored_varint = 0);

ByteVec encode_record(const DamageRecord& record);
// Message 0x3804 as a frame; records joined by 01 00 unless `separated` is false.
ByteVec damage_message(std::initializer_list<DamageRecord> records, bool separated = true);
ByteVec damage_message(const std::vector<DamageRecord>& records, bool separated = true);
// Message 0x3805 as a frame; `skill_field` is the wire value (skill × 100).
ByteVec periodic_message(std::uint32_t target, std::uint8_t type, std::uint32_t actor,
                         std::uint32_t skill_field, std::uint32_t amount);

std::string hex(const ByteVec& data);  // "04 38 1A"

}  // namespace qxtest
