#include "pipeline/stream_sequence.hpp"

#include <algorithm>

namespace quorrix {
namespace {

// Held segments by how far ahead of `next` they start.
auto nearest_first(std::uint32_t next) {
  return [next](const auto& a, const auto& b) { return a.seq - next < b.seq - next; };
}

}  // namespace

bool StreamSequence::append(std::uint32_t seq, std::span<const std::uint8_t> bytes, bool gap, std::int64_t at_ms,
                            std::vector<SequencePiece>& out) {
  // A TCP segment's payload is far below 2^32 bytes; its end wraps as the numbers do.
  const auto end = static_cast<std::uint32_t>(seq + bytes.size());
  const std::uint32_t ahead = seq - *next_;  // modulo 2^32
  const std::uint32_t behind = *next_ - seq;
  std::size_t seen = 0;
  if (!gap && ahead != 0) {
    if (behind <= kMaxDistance) {
      if (behind >= bytes.size()) return true;  // nothing new
      seen = behind;
    } else {
      return false;
    }
  }
  out.push_back({seq + static_cast<std::uint32_t>(seen),
                 {bytes.begin() + static_cast<std::ptrdiff_t>(seen), bytes.end()},
                 gap,
                 at_ms});
  next_ = end;
  if (end - sent_end_ <= kWindow) sent_end_ = end;
  return true;
}

void StreamSequence::release_held(std::vector<SequencePiece>& out) {
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (append(it->seq, it->bytes, false, it->since_ms, out)) {
        held_.erase(it);
        moved = true;
        break;
      }
    }
  }
}

bool StreamSequence::hole_before(std::uint32_t seq) const {
  if (!acked_) return true;
  const std::uint32_t acked_ahead = *acked_ - *next_;
  // An acknowledgement this far off belongs to another stream on the same ports.
  if (acked_ahead > kMaxDistance && *next_ - *acked_ > kMaxDistance) return true;
  // The receiver has every byte before the acknowledgement: those before seq came to it and not to us.
  return acked_ahead <= kMaxDistance && seq - *next_ <= acked_ahead;
}

void StreamSequence::pass_holes(std::optional<std::int64_t> now_ms, std::vector<SequencePiece>& out) {
  // A hole that waited long enough stays one: the stream goes on at the earliest held segment.
  while (!held_.empty() &&
         (!now_ms || held_.size() > kHeldSegments || *now_ms - held_.front().since_ms > kHoleWaitMs)) {
    auto earliest = std::min_element(held_.begin(), held_.end(), nearest_first(*next_));
    if (!hole_before(earliest->seq)) {
      // Not known to be a hole: they wait for the stream or an acknowledgement, the furthest dropped first.
      if (held_.size() <= kHeldSegments) break;
      held_.erase(std::max_element(held_.begin(), held_.end(), nearest_first(*next_)));
      continue;
    }
    Held h = std::move(*earliest);
    held_.erase(earliest);
    append(h.seq, h.bytes, true, h.since_ms, out);
    release_held(out);
  }
}

void StreamSequence::take_far(std::uint32_t seq, std::span<const std::uint8_t> payload, std::int64_t now_ms,
                              std::vector<SequencePiece>& out) {
  far_.push_back({seq, {payload.begin(), payload.end()}, now_ms});
  if (far_.size() > kHeldSegments) far_.erase(far_.begin());
  auto run_from = [&](const Held& first) {
    std::size_t run = 1;
    std::uint32_t end = first.seq + static_cast<std::uint32_t>(first.bytes.size());
    for (bool found = true; found && run < kFarRun;) {
      const auto next = std::find_if(far_.begin(), far_.end(), [&](const Held& h) { return h.seq == end; });
      found = next != far_.end() && !next->bytes.empty();
      if (found) {
        ++run;
        end = next->seq + static_cast<std::uint32_t>(next->bytes.size());
      }
    }
    return run;
  };
  const auto start = std::find_if(far_.begin(), far_.end(), [&](const Held& h) { return run_from(h) >= kFarRun; });
  if (start == far_.end()) return;
  // The stream goes on at the run; what was held before it belonged to the old place.
  Held first = std::move(*start);
  far_.erase(start);
  held_ = std::move(far_);
  far_.clear();
  next_ = first.seq;
  acked_.reset();
  sent_end_ = first.seq;
  append(first.seq, first.bytes, true, first.since_ms, out);
  release_held(out);
}

std::vector<SequencePiece> StreamSequence::take(std::uint32_t seq, std::span<const std::uint8_t> payload,
                                                std::int64_t now_ms) {
  std::vector<SequencePiece> out;
  if (!next_) {
    next_ = seq;
    sent_end_ = seq;
  }
  if (seq - *next_ > kWindow && *next_ - seq > kMaxDistance) {
    take_far(seq, payload, now_ms, out);
    return out;
  }
  const auto end = static_cast<std::uint32_t>(seq + payload.size());
  if (end - *next_ <= kWindow && end - *next_ > sent_end_ - *next_) sent_end_ = end;
  if (append(seq, payload, false, now_ms, out)) {
    release_held(out);
  } else {
    held_.push_back({seq, {payload.begin(), payload.end()}, now_ms});
  }
  pass_holes(now_ms, out);
  return out;
}

std::vector<SequencePiece> StreamSequence::release_due(std::int64_t now_ms) {
  std::vector<SequencePiece> out;
  if (!held_.empty()) pass_holes(now_ms, out);
  return out;
}

std::vector<SequencePiece> StreamSequence::release_all() {
  std::vector<SequencePiece> out;
  if (!held_.empty()) pass_holes(std::nullopt, out);
  return out;
}

bool StreamSequence::repeats(std::uint32_t seq, std::size_t size) const {
  if (!next_) return false;
  const std::uint32_t behind = *next_ - seq;
  if (behind != 0 && behind <= kMaxDistance && behind >= size) return true;
  // A held segment that came again.
  return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.seq == seq && h.bytes.size() >= size; });
}

bool StreamSequence::complete_before(std::uint32_t seq) const {
  if (!next_) return true;
  if (!held_.empty()) return false;
  // Bytes missing before seq, unless seq is so far off that it belongs to another stream.
  const std::uint32_t ahead = seq - *next_;
  return ahead == 0 || ahead > kMaxDistance;
}

std::optional<std::int64_t> StreamSequence::next_due_ms() const {
  if (held_.empty()) return std::nullopt;
  const auto earliest = std::min_element(held_.begin(), held_.end(), nearest_first(*next_));
  if (!hole_before(earliest->seq)) return std::nullopt;  // an acknowledgement must come first
  return held_.front().since_ms + kHoleWaitMs + 1;
}

bool StreamSequence::near(std::uint32_t seq) const {
  return !next_ || seq - *next_ <= kWindow || *next_ - seq <= kWindow;
}

void StreamSequence::acknowledged(std::uint32_t ack) {
  // The receiver cannot have bytes the sender was not seen to send.
  if (next_ && ack - *next_ <= kMaxDistance && ack - *next_ > sent_end_ - *next_) ack = sent_end_;
  // The highest so far; one far off starts over (a new connection on the same ports).
  if (!acked_ || ack - *acked_ < 0x8000'0000u || *acked_ - ack > kMaxDistance) acked_ = ack;
}

}  // namespace quorrix
