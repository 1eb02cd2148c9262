#pragma once
// Readable builders for the buff and debuff messages. Each returns a whole frame:
// the length varint, the u16 opcode, then the body.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "support/stream_builder.hpp"

namespace qxtest {

inline constexpr std::int64_t kNeverEnds = 4'102'412'400'000;

inline void append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }
inline ByteVec i64le(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  return cat({u32le(static_cast<std::uint32_t>(u)), u32le(static_cast<std::uint32_t>(u >> 32))});
}

// One abnormal as the apply/update messages and the full lists carry it.
struct Abnormal {
  std::uint32_t entity = 100;
  std::uint32_t instance = 1;
  std::uint32_t id = 5001;
  std::int64_t duration = -1;        // negative: none
  std::int64_t end = kNeverEnds;
  std::uint32_t caster = 0;
  std::uint8_t level = 1;
  std::optional<std::uint32_t> skill;
  std::size_t tail = 13;             // unused bytes after the record (13 in the game)
};

// Timed: `duration` ms that end at `end`.
inline Abnormal timed(Abnormal a, std::int64_t duration, std::int64_t end) {
  a.duration = duration;
  a.end = end;
  return a;
}

inline ByteVec single_record(const Abnormal& a, bool with_marker) {
  ByteVec p;
  append(p, varint(a.entity));
  if (with_marker) p.push_back(1);
  p.push_back(a.skill ? 0x02 : 0x00);
  append(p, varint(a.instance));
  append(p, u32le(a.id));
  append(p, i64le(a.duration));
  append(p, i64le(a.end));
  append(p, varint(a.caster));
  p.push_back(a.level);
  if (a.skill) append(p, u32le(*a.skill));
  append(p, repeat(0, a.tail));
  return p;
}

inline ByteVec applied(const Abnormal& a) { return message(0x382A, single_record(a, true)); }
inline ByteVec updated(const Abnormal& a) { return message(0x382B, single_record(a, false)); }

struct Removal {
  Removal() = default;
  Removal(std::uint32_t inst, std::uint8_t st, std::optional<std::uint32_t> skill = std::nullopt)
      : instance(inst), status(st), removing_skill(skill) {}
  std::uint32_t instance = 1;
  std::uint8_t status = 1;
  std::optional<std::uint32_t> removing_skill;
};

inline ByteVec removed(std::uint32_t entity, std::initializer_list<Removal> items) {
  ByteVec p;
  append(p, varint(entity));
  p.push_back(static_cast<std::uint8_t>(items.size()));
  for (const auto& it : items) {
    p.push_back(it.removing_skill ? 0x07 : 0x00);
    append(p, varint(it.instance));
    p.push_back(it.status);
    if (it.removing_skill) {
      append(p, varint(0));
      append(p, u32le(*it.removing_skill));
      append(p, u32le(0));
    }
  }
  return message(0x382C, p);
}

// Full list of one entity (0x3633 own, 0x3641, 0x3645): count, records each
// followed by `gap` filler bytes, then the trailer of `opcode`; `sent_as` puts another
// opcode in front (a trailer that does not match).
inline ByteVec full_list(std::uint16_t opcode, std::uint32_t entity, const std::vector<Abnormal>& list,
                       std::size_t gap = 12, const ByteVec& before = {}, std::uint16_t sent_as = 0) {
  ByteVec p;
  append(p, varint(entity));
  p.insert(p.end(), before.begin(), before.end());
  p.push_back(static_cast<std::uint8_t>(list.size()));
  for (const auto& a : list) {
    p.push_back(a.skill ? 0x13 : a.caster ? 0x11 : 0x10);
    append(p, varint(a.instance));
    append(p, u32le(a.id));
    append(p, i64le(a.duration));
    append(p, i64le(a.end));
    if (a.caster || a.skill) append(p, varint(a.caster));
    p.push_back(a.level);
    if (a.skill) append(p, u32le(*a.skill));
    append(p, repeat(0, gap));
  }
  if (opcode == 0x3641) {
    p.push_back(0x07);
    p.push_back(0x02);
  } else {
    p.push_back(0x0F);
  }
  return message(sent_as ? sent_as : opcode, p);
}

inline ByteVec death(std::uint32_t entity, std::uint32_t state) {
  ByteVec p;
  append(p, varint(entity));
  append(p, varint(0));
  append(p, varint(state));
  return message(0x3642, p);
}

inline ByteVec map_load() { return message(0x3621, repeat(0, 6)); }

// 0x364A: names the local player's entity.
inline ByteVec own_entity(std::uint32_t entity) {
  ByteVec p;
  append(p, varint(entity));
  p.push_back(1);
  append(p, repeat(0, 6 + 8));
  return message(0x364A, p);
}

}  // namespace qxtest
