#include "decode/messages/byte_triggers.hpp"

#include <bit>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorrix {
namespace {

// One bit per rule of (first bytes, second bytes); a pair starts a rule's record
// when both of its bytes carry the rule's bit.
struct PairTable {
  std::array<std::uint16_t, 256> first{};
  std::array<std::uint16_t, 256> second{};
  std::array<Trigger, 16> kind_of_bit{};
  std::size_t rules = 0;
  std::uint16_t any_second = 0;  // the rules that take any second byte

  // An empty `seconds` admits any second byte.
  void add(Trigger kind, std::initializer_list<unsigned> firsts, std::initializer_list<unsigned> seconds) {
    const auto mask = static_cast<std::uint16_t>(1u << rules);
    kind_of_bit[rules++] = kind;
    for (unsigned b : firsts) first[b] |= mask;
    if (seconds.size() == 0) {
      any_second |= mask;
      for (auto& s : second) s |= mask;
    }
    for (unsigned b : seconds) second[b] |= mask;
  }
};

PairTable make_table() {
  PairTable t;
  t.add(Trigger::tagged_name, {0x07, 0x36}, {});
  t.add(Trigger::marker_name,
        {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}, {0xA3, 0x03});
  t.add(Trigger::pattern_name, {0xE0, 0xE2}, {0x07});
  t.add(Trigger::pattern_name, {0x0F}, {0x1D});
  t.add(Trigger::pattern_name, {0x00, 0x04}, {0x4C});
  t.add(Trigger::loot, {0x04}, {0x8D});
  t.add(Trigger::entity_state, {0x8D}, {});
  t.add(Trigger::spawn, {0x40, 0x41, 0x44, 0x45}, {0x36});
  t.add(Trigger::identity, {0x33, 0x44, 0x45}, {0x36});
  t.add(Trigger::party_roster, {0x02}, {0x97});
  t.add(Trigger::bundle, {0xFF}, {0xFF});
  t.add(Trigger::marker_frame, {0x08}, {0x3B, 0x3D});
  return t;
}

#if defined(__SSE2__)
// A quick test of 16 positions at once, looser than the table: a position can
// start a record only when its byte opens a rule that takes any second byte or
// the byte after it is the second byte of some rule. Both sets come from the
// table, so the test never drops a start that the table would keep.
struct Prefilter {
  std::vector<__m128i> firsts;   // compared with the byte at each position
  std::vector<__m128i> seconds;  // compared with the byte after it
};

Prefilter make_prefilter(const PairTable& table) {
  Prefilter f;
  for (unsigned b = 0; b < 256; ++b) {
    const auto v = _mm_set1_epi8(static_cast<char>(b));
    if (table.first[b] & table.any_second) f.firsts.push_back(v);
    if (table.second[b] & ~table.any_second) f.seconds.push_back(v);
  }
  return f;
}

// Positions p[0..15] (reads p[0..16]) that may start a record, one bit each.
unsigned maybe_starts(const Prefilter& prefilter, const std::uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  __m128i hit = _mm_setzero_si128();
  for (const __m128i& v : prefilter.firsts) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(a, v));
  for (const __m128i& v : prefilter.seconds) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, v));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Built on first use, both parts together.
struct Tables {
  PairTable pairs = make_table();
#if defined(__SSE2__)
  Prefilter prefilter = make_prefilter(pairs);
#endif
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

void TriggerPositions::find(Bytes d) {
  for (auto& v : at_) v.clear();
  resume_.fill(0);
  size_ = d.size();
  // Every scanner needs at least one byte after the start of its record, so the
  // last byte starts none.
  const Tables& t = tables();
  auto test = [&](std::size_t i) {
    unsigned bits = t.pairs.first[d[i]] & t.pairs.second[d[i + 1]];
    while (bits != 0) {
      at_[static_cast<std::size_t>(t.pairs.kind_of_bit[std::countr_zero(bits)])].push_back(i);
      bits &= bits - 1;
    }
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 17 <= d.size(); i += 16) {
    for (unsigned maybe = maybe_starts(t.prefilter, d.data() + i); maybe != 0; maybe &= maybe - 1)
      test(i + static_cast<std::size_t>(std::countr_zero(maybe)));
  }
#endif
  for (; i + 1 < d.size(); ++i) test(i);
}

}  // namespace quorrix
