#pragma once
// Readable builders for the byte layouts of identity traffic: spawns, entity
// names, summon owners, loot lists, self and player records, party rosters.
// Each builder returns the bytes of one record; `message` (stream_builder.hpp)
// wraps a payload into a frame with its opcode.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/stream_builder.hpp"

namespace qxtest {

using Buf = ByteVec;

// Appends fields in wire order; the record builders below are made of it.
class Writer {
 public:
  Writer& u8(std::uint8_t v) { b_.push_back(v); return *this; }
  Writer& raw(std::initializer_list<std::uint8_t> v) { b_.insert(b_.end(), v); return *this; }
  Writer& raw(const Buf& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  Writer& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Writer& u24(std::uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF).u8((v >> 16) & 0xFF); }
  Writer& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Writer& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
  Writer& varint(std::uint32_t v) { return raw(qxtest::varint(v)); }
  Writer& text(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
  // A length byte, then the text.
  Writer& named(std::string_view s) { return u8(static_cast<std::uint8_t>(s.size())).text(s); }
  Writer& fill(std::size_t n, std::uint8_t v = 0) { b_.insert(b_.end(), n, v); return *this; }
  std::size_t size() const { return b_.size(); }
  Buf done() const { return b_; }
  operator Buf() const { return b_; }

 private:
  Buf b_;
};

// Spawn payload up to and including the first name form: id, kind byte, two
// unused bytes, flag 01, the name. An empty name leaves the flag clear.
inline Buf spawn_head(std::uint32_t id, std::uint8_t kind, std::string_view name = {}) {
  Writer w;
  w.varint(id).u8(kind).fill(3);
  if (name.empty()) return w.fill(2);
  return w.u8(0x01).named(name);
}
// NPC block: u24 code, 00, 00, 02.
inline Buf npc_block(std::uint32_t code) { return Writer().u24(code).raw({0x00, 0x00, 0x02}); }
inline Buf hp_pair(std::uint32_t current, std::uint32_t maximum) { return Writer().u8(0x01).varint(current).varint(maximum); }
// Owner field of a 0x5F summon spawn.
inline Buf parent_key(std::uint32_t owner, std::uint16_t server = 1001, std::string_view text = "x") {
  return Writer().u8(0x06).u32(owner).fill(4, 0xAA).raw({0x00, 0x00}).u16(server).named(text);
}
inline Buf owner_key(std::uint32_t owner) {
  return Writer().raw({0x80, 0x75, 0xD5, 0x2A, 0xBB, 0x03, 0x00, 0x00}).varint(owner);
}
inline Buf owner_tag(std::uint32_t owner) { return Writer().raw({0x07, 0x02, 0x01}).u32(owner); }

// Entity-name payload (after opcode 0x3644/0x3645).
inline Buf entity_name(std::uint32_t entity, std::string_view name) {
  return Writer().varint(entity).fill(4).u8(0x01).named(name);
}
// Summon-owner payload (after opcode 0x8D04).
inline Buf owner_record(std::uint32_t summon, std::uint32_t owner, std::string_view name = {}) {
  Writer w;
  w.varint(summon).fill(4).varint(owner).varint(0);
  if (!name.empty()) w.named(name);
  return w;
}
// Loot record as it stands inside a range: 04 8D, looted, 4 bytes, a non-zero
// byte, the looter's varint, server, name.
inline Buf loot_record(std::uint32_t looted, std::uint32_t looter, std::uint16_t server, std::string_view name) {
  return Writer().raw({0x04, 0x8D}).varint(looted).fill(4).u8(0x01).varint(looter).u16(server).named(name);
}
// The logged-in character's own record (33 36).
inline Buf self_record(std::uint32_t entity, std::string_view name, std::uint16_t server, std::uint32_t class_number,
                       std::uint32_t level) {
  return Writer().raw({0x33, 0x36}).varint(entity).fill(4).u8(0x01).named(name).u16(server).u32(class_number).u8(0).u32(level);
}
// Another player's record (44 36).
inline Buf player_record(std::uint32_t entity, std::string_view name) {
  return Writer().raw({0x44, 0x36}).varint(entity).fill(4).u8(0x01).named(name);
}

struct Member {
  std::uint8_t slot = 0;
  std::string_view name = {};  // empty: an empty slot
  std::uint16_t server = 1001;
  std::uint32_t class_number = 5;
  std::uint32_t level = 50;
  std::uint32_t gear = 1000;
  std::uint64_t power = 12345;
};
inline Buf roster_member(const Member& m) {
  Writer w;
  if (m.name.empty()) return w.u8(0).u8(m.slot).fill(8).u8(0).fill(9);
  w.u8(0).u8(m.slot).u32(0x1234).u16(0).u16(m.server);
  return w.named(m.name).u32(m.class_number).u32(m.level).u32(m.gear).u16(m.server).fill(3).u64(m.power);
}
// Party roster: header, slot count, the members back to back.
inline Buf roster(std::int32_t dungeon, std::uint32_t slots, std::initializer_list<Member> members) {
  Writer w;
  w.raw({0x02, 0x97}).fill(4).named("party").u8(1).u32(static_cast<std::uint32_t>(dungeon)).fill(13).varint(slots);
  for (const auto& m : members) w.raw(roster_member(m));
  return w.fill(8);
}

}  // namespace qxtest
