#include "pipeline/stream_sequence.hpp"

namespace quorrix {

SequencePlace StreamSequence::place(std::uint32_t seq, std::size_t length) {
  // A TCP segment's payload is far below 2^32 bytes; its end wraps as the numbers do.
  const auto end = static_cast<std::uint32_t>(seq + length);
  if (!next_) {
    next_ = end;
    return {};
  }
  const std::uint32_t ahead = seq - *next_;  // modulo 2^32
  const std::uint32_t behind = *next_ - seq;
  if (ahead == 0) {
    next_ = end;
    return {};
  }
  if (behind > kMaxBehind) {  // ahead of the newest byte, or a new stream: bytes between are missing
    next_ = end;
    return {0, true};
  }
  if (behind >= length) return {length, false};
  next_ = end;
  return {behind, false};
}

}  // namespace quorrix
