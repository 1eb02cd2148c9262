#pragma once
// Readable builders for the buff and debuff messages. Each returns a whole frame:
// the length varint, the u16 opcode, then the body.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int64_t kNeverEnds = 4'102'412'400'000;

inline void put_varint(Bytes& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_i64(Bytes& out, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
inline void put_zeros(Bytes& out, std::size_t n) { out.insert(out.end(), n, 0); }

// A message frame: length varint (body length + 4), opcode, payload.
inline Bytes message(std::uint16_t opcode, const Bytes& payload) {
  Bytes out;
  put_varint(out, static_cast<std::uint32_t>(payload.size() + 2 + 4));
  put_u16(out, opcode);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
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

inline Bytes single_record(const Abnormal& a, bool with_marker) {
  Bytes p;
  put_varint(p, a.entity);
  if (with_marker) p.push_back(1);
  p.push_back(a.skill ? 0x02 : 0x00);
  put_varint(p, a.instance);
  put_u32(p, a.id);
  put_i64(p, a.duration);
  put_i64(p, a.end);
  put_varint(p, a.caster);
  p.push_back(a.level);
  if (a.skill) put_u32(p, *a.skill);
  put_zeros(p, a.tail);
  return p;
}

inline Bytes applied(const Abnormal& a) { return message(0x382A, single_record(a, true)); }
inline Bytes updated(const Abnormal& a) { return message(0x382B, single_record(a, false)); }

struct Removal {
  Removal() = default;
  Removal(std::uint32_t inst, std::uint8_t st, std::optional<std::uint32_t> skill = std::nullopt)
      : instance(inst), status(st), removing_skill(skill) {}
  std::uint32_t instance = 1;
  std::uint8_t status = 1;
  std::optional<std::uint32_t> removing_skill;
};

inline Bytes removed(std::uint32_t entity, std::initializer_list<Removal> items) {
  Bytes p;
  put_varint(p, entity);
  p.push_back(static_cast<std::uint8_t>(items.size()));
  for (const auto& it : items) {
    p.push_back(it.removing_skill ? 0x07 : 0x00);
    put_varint(p, it.instance);
    p.push_back(it.status);
    if (it.removing_skill) {
      put_varint(p, 0);
      put_u32(p, *it.removing_skill);
      put_u32(p, 0);
    }
  }
  return message(0x382C, p);
}

// Full list of one entity (0x3633 own, 0x3641, 0x3645): count, records each
// followed by `gap` filler bytes, then the trailer of `opcode`; `sent_as` puts another
// opcode in front (a trailer that does not match).
inline Bytes full_list(std::uint16_t opcode, std::uint32_t entity, const std::vector<Abnormal>& list,
                       std::size_t gap = 12, const Bytes& before = {}, std::uint16_t sent_as = 0) {
  Bytes p;
  put_varint(p, entity);
  p.insert(p.end(), before.begin(), before.end());
  p.push_back(static_cast<std::uint8_t>(list.size()));
  for (const auto& a : list) {
    p.push_back(a.skill ? 0x13 : a.caster ? 0x11 : 0x10);
    put_varint(p, a.instance);
    put_u32(p, a.id);
    put_i64(p, a.duration);
    put_i64(p, a.end);
    if (a.caster || a.skill) put_varint(p, a.caster);
    p.push_back(a.level);
    if (a.skill) put_u32(p, *a.skill);
    put_zeros(p, gap);
  }
  if (opcode == 0x3641) {
    p.push_back(0x07);
    p.push_back(0x02);
  } else {
    p.push_back(0x0F);
  }
  return message(sent_as ? sent_as : opcode, p);
}

inline Bytes death(std::uint32_t entity, std::uint32_t state) {
  Bytes p;
  put_varint(p, entity);
  put_varint(p, 0);
  put_varint(p, state);
  return message(0x3642, p);
}

inline Bytes map_load() { return message(0x3621, Bytes(6, 0)); }

// 0x364A: names the local player's entity.
inline Bytes own_entity(std::uint32_t entity) {
  Bytes p;
  put_varint(p, entity);
  p.push_back(1);
  put_zeros(p, 6 + 8);
  return message(0x364A, p);
}

}  // namespace fixtures
