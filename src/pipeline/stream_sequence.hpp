#pragma once
// Where a captured segment's bytes fall in one direction of a TCP connection.
// Capture sees a segment twice when it is retransmitted and misses bytes when it
// drops packets; the frames are cut from the byte stream, so bytes seen before
// must not be appended again, and bytes after a hole must not be read as the
// rest of the frame the hole cut.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorrix {

struct SequencePlace {
  std::size_t seen = 0;  // leading bytes already had (all of them for a whole duplicate)
  bool gap = false;      // bytes between the newest byte had and this segment never came
};

class StreamSequence {
 public:
  // A retransmission repeats bytes still unacknowledged, never this far behind
  // the newest byte of the game's slow stream; a segment further behind is a new
  // connection on the same ports (the connection key has no addresses).
  static constexpr std::uint32_t kMaxBehind = 1u << 20;

  // The first segment sets where the stream starts. Sequence numbers wrap at 2^32.
  SequencePlace place(std::uint32_t seq, std::size_t length);

 private:
  std::optional<std::uint32_t> next_;  // the sequence number of the first byte not had yet
};

}  // namespace quorrix
