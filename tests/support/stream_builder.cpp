/*
 * Builds game-stream bytes from the inside out. The small encoders (varint, u16le, u32le, bytes,
 * utf8) give fields, cat() joins them, and frame() puts the length in front; message(), bundle()
 * and damage_message() all end in frame(). Each builder returns a new vector and shares no state,
 * so results can be nested freely, such as several messages joined by cat() and handed to
 * bundle().
 */
#include "support/stream_builder.hpp"

#include <lz4.h>

#include <cstdio>
#include <stdexcept>

namespace qxtest {

ByteVec bytes(std::initializer_list<int> values) {
  ByteVec out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ByteVec repeat(std::uint8_t value, std::size_t count) { return ByteVec(count, value); }

ByteVec utf8(const std::string& text) { return ByteVec(text.begin(), text.end()); }

// Seven bits go into each byte, lowest group first, with the top bit set while more follow: 300
// becomes AC 02. The loop tests at its end so that 0 still yields one byte, 00.
ByteVec varint(std::uint32_t value) {
  ByteVec out;
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(b);
  } while (value);
  return out;
}

ByteVec u16le(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

ByteVec u32le(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The added 4 is constant and doesn't follow the width of the prefix: a 5-byte body gets 09, and a
// 124-byte body gets 80 01, the varint of 128.
ByteVec frame(const ByteVec& body) { return cat({varint(static_cast<std::uint32_t>(body.size() + 4)), body}); }

ByteVec message(std::uint16_t opcode, const ByteVec& payload) { return frame(cat({u16le(opcode), payload})); }

// The declared size is written as given, without comparing it to frames.size(), so a fixture can
// state a size that differs from the real one.
ByteVec bundle_body(const ByteVec& frames, std::uint32_t declared_size) {
  // LZ4_compressBound gives the worst-case size, which leaves room even for data that doesn't
  // shrink; the block is cut to the n bytes really written further down.
  ByteVec block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(frames.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(frames.data()), reinterpret_cast<char*>(block.data()),
                                     static_cast<int>(frames.size()), static_cast<int>(block.size()));
  if (n <= 0) throw std::runtime_error("LZ4 compression failed");
  block.resize(static_cast<std::size_t>(n));
  return cat({bytes({0xFF, 0xFF}), u32le(declared_size), block});
}

ByteVec bundle_body(const ByteVec& frames) { return bundle_body(frames, static_cast<std::uint32_t>(frames.size())); }

ByteVec bundle(const ByteVec& frames) { return frame(bundle_body(frames)); }

DamageRecord hit(std::uint32_t target, std::uint32_t actor, std::uint32_t skill, std::uint32_t damage) {
  DamageRecord r;
  r.target = target;
  r.actor = actor;
  r.skill = skill;
  r.values = {1, damage};
  return r;
}

namespace {
// The low four bits alone choose the size, so 0x14 has the same 8 bytes as 0x04.
std::size_t block_size(std::uint32_t flags) {
  switch (flags & 0x0F) {
    case 4: return 8;
    case 5: return 12;
    case 6: return 10;
    case 7: return 14;
    default: return 0;
  }
}
// True when bit 2 is set and bit 3 is clear, which means a low nibble of 4 to 7, the same values
// that have a size in block_size().
bool is_damage_record(std::uint32_t flags) { return (flags & 0x0C) == 0x04; }
}  // namespace

ByteVec hit_flag_block(std::uint32_t flags, std::uint8_t hit_flags, std::uint8_t marker, std::uint32_t ignored_varint) {
  ByteVec v = varint(ignored_varint);
  ByteVec out = cat({bytes({hit_flags}), v, bytes({marker})});
  // The block size allows one byte for the varint, and a longer varint lengthens the block. Flags
  // 0x06 with an ignored value of 300 give 10 + 2 - 1 = 11 bytes: four written above, then seven
  // zeros.
  const std::size_t total = block_size(flags) + v.size() - 1;
  if (out.size() < total) out.resize(total, 0);
  return out;
}

ByteVec encode_record(const DamageRecord& r) {
  ByteVec out = cat({varint(r.target), varint(r.flags), varint(r.ignored), varint(r.actor), u32le(r.skill),
                     bytes({r.skipped}), varint(r.kind)});
  // For flags outside that range the block is dropped even if the record supplies one.
  if (is_damage_record(r.flags) && !r.omit_block) {
    // An empty block stands for the default of zeros, so omit_block is the way to leave the block
    // out altogether.
    ByteVec block = r.block.empty() ? ByteVec(block_size(r.flags), 0) : r.block;
    out.insert(out.end(), block.begin(), block.end());
  }
  for (std::uint32_t v : r.values) {
    ByteVec e = varint(v);
    out.insert(out.end(), e.begin(), e.end());
  }
  out.insert(out.end(), r.tail.begin(), r.tail.end());
  return out;
}

ByteVec damage_message(const std::vector<DamageRecord>& records, bool separated) {
  ByteVec body = u16le(0x3804);
  bool first = true;
  for (const auto& r : records) {
    // The separator goes in front of each record but the first, so a single record has none and
    // the message doesn't end with one.
    if (!first && separated) body.insert(body.end(), {0x01, 0x00});
    first = false;
    ByteVec e = encode_record(r);
    body.insert(body.end(), e.begin(), e.end());
  }
  return frame(body);
}

ByteVec damage_message(std::initializer_list<DamageRecord> records, bool separated) {
  return damage_message(std::vector<DamageRecord>(records), separated);
}

ByteVec periodic_message(std::uint32_t target, std::uint8_t type, std::uint32_t actor, std::uint32_t skill_field,
                         std::uint32_t amount) {
  return message(0x3805, cat({varint(target), bytes({type}), varint(actor), varint(0), u32le(skill_field), varint(amount)}));
}

std::string hex(const ByteVec& data) {
  std::string out;
  // Exactly enough for a space, two digits and the terminating zero.
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    out += buf;
  }
  return out;
}

}  // namespace qxtest
