#pragma once
// One walk over a buffer finds, for every byte-pattern scanner at once, the
// positions where its record can start (a pair table of first and second bytes).
// The scanners then test their own rules only there, in position order, so each
// keeps its exact answers while the buffer is read once instead of once each.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_reader.hpp"

namespace quorrix {

enum class Trigger : std::uint8_t {
  tagged_name,   // 07 or 36, any byte after
  marker_name,   // F0..FF, A3|03
  pattern_name,  // E0|E2 07, 0F 1D, 00|04 4C
  loot,          // 04 8D
  entity_state,  // 8D, any byte after
  spawn,         // 40|41|44|45 36
  identity,      // 33|44|45 36
  party_roster,  // 02 97
  bundle,        // FF FF
  marker_frame,  // 08 3B|3D
};
inline constexpr std::size_t kTriggerKinds = 10;
// A position in a walked buffer. 32 bits: the walk writes one per candidate, and
// a store of a std::size_t could alias the lists' own sizes, so each had to be
// read again after every store. Buffers are a few MiB at most (the stream's
// limit); positions past 4 GiB are never walked.
using TriggerAt = std::uint32_t;

// The ascending candidate positions of one scanner inside one range, relative
// to the range. A position that is no candidate is one where the scanner would
// only step on by a byte.
class Candidates {
 public:
  Candidates() = default;
  Candidates(std::span<const TriggerAt> absolute, std::size_t base, std::size_t length)
      : at_(absolute), base_(base), length_(length) {}

  // The first candidate at or after `from`, or the range length when none is
  // left. Calls never go backwards.
  std::size_t next(std::size_t from) {
    while (i_ < at_.size() && at_[i_] - base_ < from) ++i_;
    return i_ < at_.size() ? at_[i_] - base_ : length_;
  }
  // No candidate at all: the scanner would find nothing.
  bool empty() const { return at_.empty(); }

 private:
  std::span<const TriggerAt> at_;
  std::size_t base_ = 0;
  std::size_t length_ = 0;
  std::size_t i_ = 0;
};

// The candidate positions of every scanner in one buffer; reused from buffer to
// buffer without giving back its memory.
class TriggerPositions {
 public:
  // Fastest: a coarse test of many positions a step where the processor has
  // the instructions, then the exact one. ByteByByte finds the same positions
  // one byte at a time.
  enum class Walk { Fastest, ByteByByte };
  void find(Bytes buffer, Walk walk = Walk::Fastest);
  // Whether Fastest takes the coarse steps on this processor.
  static bool fast_walk_available();
  // Whether the coarse test lets every pair of the rules through (else it is
  // never used).
  static bool fast_walk_exact();
  // Ranges are mostly asked for in position order (frame after frame), so the
  // lookup goes on from where the last one of its kind ended.
  Candidates in(Trigger kind, ByteRange range) const {
    const auto k = static_cast<std::size_t>(kind);
    const std::span<const TriggerAt> v = at_[k].view();
    std::size_t lo = resume_[k];
    if (lo > 0 && v[lo - 1] >= range.start) {
      lo = static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), range.start) - v.begin());
    } else {
      while (lo < v.size() && v[lo] < range.start) ++lo;
    }
    std::size_t hi = lo;
    while (hi < v.size() && v[hi] < range.end) ++hi;
    resume_[k] = hi;
    return Candidates(v.subspan(lo, hi - lo), range.start, range.end - range.start);
  }
  Candidates all(Trigger kind) const { return in(kind, {0, size_}); }
  // No position of the buffer starts a record of `kind`.
  bool none(Trigger kind) const { return at_[static_cast<std::size_t>(kind)].size() == 0; }

 private:
  // One kind's positions. The walk makes room once per block of positions and
  // then appends without a check per position.
  class Positions {
   public:
    std::span<const TriggerAt> view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void make_room(std::size_t n);
    void append(TriggerAt position) { data_[size_++] = position; }

   private:
    std::unique_ptr<TriggerAt[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  std::array<Positions, kTriggerKinds> at_;
  mutable std::array<std::size_t, kTriggerKinds> resume_{};
  std::size_t size_ = 0;
};

// A scanner of one kind of record: it tests its rules at the candidates and
// appends what it finds.
// The candidates go by reference: a copy of them in the argument's place cost
// more than most scans.
template <class Record> using Scanner = void (*)(Bytes, Candidates&, std::vector<Record>&);

// A scanner run on its own: the walk over `bytes` for its kind alone, then the
// scanner over the candidates found.
template <class Record> std::vector<Record> scan_alone(Bytes bytes, Trigger kind, Scanner<Record> scan) {
  TriggerPositions triggers;
  triggers.find(bytes);
  std::vector<Record> out;
  Candidates starts = triggers.all(kind);
  scan(bytes, starts, out);
  return out;
}

}  // namespace quorrix
