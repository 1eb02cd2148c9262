#include "pipeline/stream_sequence.hpp"

#include <algorithm>

namespace quorrix {

bool StreamSequence::append(std::uint32_t seq, std::span<const std::uint8_t> bytes, bool gap,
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
    } else if (ahead <= kMaxDistance) {
      return false;
    } else {
      gap = true;  // a new stream on the same ports
    }
  }
  out.push_back({seq + static_cast<std::uint32_t>(seen), {bytes.begin() + static_cast<std::ptrdiff_t>(seen), bytes.end()}, gap});
  next_ = end;
  return true;
}

void StreamSequence::release_held(std::vector<SequencePiece>& out) {
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (append(it->seq, it->bytes, false, out)) {
        held_.erase(it);
        moved = true;
        break;
      }
    }
  }
}

std::vector<SequencePiece> StreamSequence::take(std::uint32_t seq, std::span<const std::uint8_t> payload,
                                                std::int64_t now_ms) {
  std::vector<SequencePiece> out;
  if (!next_) next_ = seq;
  if (append(seq, payload, false, out)) {
    release_held(out);
  } else {
    held_.push_back({seq, {payload.begin(), payload.end()}, now_ms});
  }
  // A hole that waited long enough stays one: the stream goes on at the earliest held segment.
  while (!held_.empty() &&
         (held_.size() > kHeldSegments || now_ms - held_.front().since_ms > kHoleWaitMs)) {
    auto earliest = std::min_element(held_.begin(), held_.end(), [this](const Held& a, const Held& b) {
      return a.seq - *next_ < b.seq - *next_;
    });
    Held h = std::move(*earliest);
    held_.erase(earliest);
    append(h.seq, h.bytes, true, out);
    release_held(out);
  }
  return out;
}

}  // namespace quorrix
