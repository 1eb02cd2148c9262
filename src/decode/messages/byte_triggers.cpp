#include "decode/messages/byte_triggers.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>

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

// Built on first use: a table at namespace scope can still be empty when a
// static initialiser elsewhere decodes.
const PairTable& table() {
  static const PairTable t = make_table();
  return t;
}

// Positions walked between two checks for room: a position adds at most one
// entry per kind, so a block adds at most this many to each.
constexpr std::size_t kBlock = 256;

}  // namespace

void TriggerPositions::Positions::make_room(std::size_t n) {
  if (capacity_ - size_ >= n) return;
  const std::size_t capacity = std::max(capacity_ * 2, size_ + n);
  auto grown = std::make_unique_for_overwrite<std::size_t[]>(capacity);
  std::copy_n(data_.get(), size_, grown.get());
  data_ = std::move(grown);
  capacity_ = capacity;
}

void TriggerPositions::find(Bytes d) {
  for (auto& v : at_) v.clear();
  resume_.fill(0);
  size_ = d.size();
  // Every scanner needs at least one byte after the start of its record, so the
  // last byte starts none.
  const PairTable& t = table();
  const std::size_t starts = d.size() > 0 ? d.size() - 1 : 0;
  for (std::size_t i = 0; i < starts;) {
    const std::size_t block_end = std::min(starts, i + kBlock);
    for (auto& v : at_) v.make_room(block_end - i);
    // First the block's positions that start anything, written without a
    // branch (most positions start nothing, in no pattern a branch could
    // learn), then their kinds.
    std::array<std::uint32_t, kBlock> hits;
    std::size_t found = 0;
    const std::size_t block_start = i;
    for (; i < block_end; ++i) {
      hits[found] = static_cast<std::uint32_t>(i - block_start);
      found += (t.first[d[i]] & t.second[d[i + 1]]) != 0;
    }
    for (std::size_t h = 0; h < found; ++h) {
      const std::size_t at = block_start + hits[h];
      unsigned bits = t.first[d[at]] & t.second[d[at + 1]];
      do {
        at_[static_cast<std::size_t>(t.kind_of_bit[std::countr_zero(bits)])].append(at);
        bits &= bits - 1;
      } while (bits != 0);
    }
  }
}

}  // namespace quorrix
