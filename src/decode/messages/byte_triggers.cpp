#include "decode/messages/byte_triggers.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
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
  bool starts_any(std::uint8_t a, std::uint8_t b) const { return (first[a] & second[b]) != 0; }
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

// Built on first use: a table at namespace scope can still be empty when a
// static initialiser elsewhere decodes.
const PairTable& table() {
  static const PairTable t = make_table();
  return t;
}

// A coarser test of the same pairs, many positions at a time: eight classes
// of (first bytes, second bytes), each byte's classes looked up by its two
// nibbles, so a class admits every byte whose low and high nibble are both
// among its bytes'. It may pass pairs the rules refuse (the exact test follows)
// but must pass every pair they take: `covers` says whether it does.
struct NibbleFilter {
  std::array<std::uint8_t, 16> first_low{}, first_high{}, second_low{}, second_high{};
  bool covers = false;

  // An empty `seconds` admits any second byte.
  void add(unsigned bit, std::initializer_list<unsigned> firsts, std::initializer_list<unsigned> seconds) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    for (unsigned b : firsts) {
      first_low[b & 15] |= mask;
      first_high[b >> 4] |= mask;
    }
    if (seconds.size() == 0) {
      for (auto& n : second_low) n |= mask;
      for (auto& n : second_high) n |= mask;
    }
    for (unsigned b : seconds) {
      second_low[b & 15] |= mask;
      second_high[b >> 4] |= mask;
    }
  }
  bool passes(std::uint8_t a, std::uint8_t b) const {
    return (first_low[a & 15] & first_high[a >> 4] & second_low[b & 15] & second_high[b >> 4]) != 0;
  }
};

// The rules in eight classes, grouped so that few common bytes pass: 00, 02,
// 04 and 08 pass only before the rare bytes their rules ask for.
NibbleFilter make_filter() {
  NibbleFilter f;
  f.add(0, {0x07}, {});
  f.add(1, {0x36, 0x8D}, {});
  f.add(2, {0x33, 0x40, 0x41, 0x44, 0x45}, {0x36});
  f.add(3, {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF},
        {0xA3, 0x03, 0xFF});
  f.add(4, {0xE0, 0xE2}, {0x07});
  f.add(5, {0x00, 0x04}, {0x4C, 0x8D});
  f.add(6, {0x02, 0x08}, {0x97, 0x3B, 0x3D});
  f.add(7, {0x0F}, {0x1D});
  const PairTable& t = table();
  f.covers = true;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto x = static_cast<std::uint8_t>(a), y = static_cast<std::uint8_t>(b);
      if (t.starts_any(x, y) && !f.passes(x, y)) f.covers = false;
    }
  }
  return f;
}

const NibbleFilter& filter() {
  static const NibbleFilter f = make_filter();
  return f;
}

// Positions walked between two checks for room: a position adds at most one
// entry per kind, so a block adds at most this many to each.
constexpr std::size_t kBlock = 256;
// Room in the block's list past its positions: a step of the filter writes four
// entries whether or not they are taken.
constexpr std::size_t kSpare = 4;

// Offsets from..n-1 of `p` that start anything, into `hits`; p[n] is readable.
// Written without a branch: most positions start nothing, in no pattern a
// branch could learn.
std::size_t starts_by_byte(const PairTable& t, const std::uint8_t* p, std::size_t from, std::size_t n,
                           std::uint32_t* hits) {
  std::size_t found = 0;
  for (std::size_t i = from; i < n; ++i) {
    hits[found] = static_cast<std::uint32_t>(i);
    found += t.starts_any(p[i], p[i + 1]);
  }
  return found;
}

#if defined(__x86_64__)
#define QX_FILTER_TARGET __attribute__((target("avx2,popcnt,bmi")))

QX_FILTER_TARGET __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A nibble table in both lanes, as the byte shuffle looks up within each lane.
QX_FILTER_TARGET __m256i nibble_table(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// Per byte of `v`, the classes that admit it.
QX_FILTER_TARGET __m256i classes_of(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(v, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// The offsets that pass the nibble filter, thirty-two positions a step. A step
// passes one or two positions in the game's streams, in no pattern a branch
// could learn, so four entries are written unconditionally and the count says
// how many stand.
QX_FILTER_TARGET std::size_t starts_by_filter(const PairTable& t, const NibbleFilter& f, const std::uint8_t* p,
                                              std::size_t n, std::uint32_t* hits) {
  const __m256i first_low = nibble_table(f.first_low), first_high = nibble_table(f.first_high);
  const __m256i second_low = nibble_table(f.second_low), second_high = nibble_table(f.second_high);
  std::size_t found = 0;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i both = _mm256_and_si256(classes_of(load32(p + i), first_low, first_high),
                                          classes_of(load32(p + i + 1), second_low, second_high));
    auto passed = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
    const auto count = static_cast<std::size_t>(std::popcount(passed));
    const auto base = static_cast<std::uint32_t>(i);
    for (std::size_t k = 0; k < kSpare; ++k) {  // countr_zero(0) is 32: an entry past the count
      hits[found + k] = base + static_cast<std::uint32_t>(std::countr_zero(passed));
      passed &= passed - 1;
    }
    for (std::size_t k = kSpare; k < count; ++k) {
      hits[found + k] = base + static_cast<std::uint32_t>(std::countr_zero(passed));
      passed &= passed - 1;
    }
    found += count;
  }
  return found + starts_by_byte(t, p, i, n, hits + found);
}
#undef QX_FILTER_TARGET

bool filter_usable() {
  static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                             __builtin_cpu_supports("bmi") && filter().covers;
  return usable;
}
#else
bool filter_usable() { return false; }
#endif

}  // namespace

void TriggerPositions::Positions::make_room(std::size_t n) {
  if (capacity_ - size_ >= n) return;
  const std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  auto grown = std::make_unique_for_overwrite<TriggerAt[]>(capacity);
  std::copy_n(data_.get(), size_, grown.get());
  data_ = std::move(grown);
  capacity_ = capacity;
}

bool TriggerPositions::fast_walk_available() { return filter_usable(); }
bool TriggerPositions::fast_walk_exact() { return filter().covers; }

void TriggerPositions::find(Bytes d, Walk walk) {
  for (auto& v : at_) v.clear();
  resume_.fill(0);
  size_ = d.size();
  // Every scanner needs at least one byte after the start of its record, so the
  // last byte starts none.
  const PairTable& t = table();
  [[maybe_unused]] const bool filtered = walk == Walk::Fastest && filter_usable();
  const std::size_t starts = std::min<std::size_t>(d.size() > 0 ? d.size() - 1 : 0, UINT32_MAX);
  for (std::size_t i = 0; i < starts;) {
    const std::size_t block_end = std::min(starts, i + kBlock);
    for (auto& v : at_) v.make_room(block_end - i);
    // First the block's positions that may start anything, then their kinds.
    std::array<std::uint32_t, kBlock + kSpare> hits;
    const std::size_t block_start = i;
    const std::uint8_t* p = d.data() + block_start;
#if defined(__x86_64__)
    const std::size_t found = filtered ? starts_by_filter(t, filter(), p, block_end - i, hits.data())
                                       : starts_by_byte(t, p, 0, block_end - i, hits.data());
#else
    const std::size_t found = starts_by_byte(t, p, 0, block_end - i, hits.data());
#endif
    i = block_end;
    for (std::size_t h = 0; h < found; ++h) {
      const std::size_t at = block_start + hits[h];
      for (unsigned bits = t.first[d[at]] & t.second[d[at + 1]]; bits != 0; bits &= bits - 1)
        at_[static_cast<std::size_t>(t.kind_of_bit[std::countr_zero(bits)])].append(static_cast<TriggerAt>(at));
    }
  }
}

}  // namespace quorrix
