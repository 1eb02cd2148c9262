#pragma once
// One direction of a TCP connection put back in order. Capture sees a segment
// twice when it is retransmitted, sees segments out of order (on Linux's
// loopback two sends from different CPUs may pass each other) and misses bytes
// when it drops packets. The frames are cut from the byte stream, so bytes had
// before must not be appended again, a segment that came early waits for the
// bytes before it, and bytes after a hole must not be read as the rest of the
// frame the hole cut.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorrix {

// Bytes to append to the stream, in order.
struct SequencePiece {
  std::uint32_t seq = 0;
  std::vector<std::uint8_t> bytes;
  bool gap = false;         // bytes before these never came
  std::int64_t at_ms = 0;   // capture time of the segment that carried them
};

class StreamSequence {
 public:
  // A retransmission repeats bytes still unacknowledged, never this far behind
  // the newest byte of the game's slow stream.
  static constexpr std::uint32_t kMaxDistance = 1u << 20;
  // A sender has no more than a receive window in flight: a segment further
  // ahead (or further off either way) is no hole that capture left. The stream
  // goes on there only once a run of kFarRun segments follows on from it
  // (capture was suspended meanwhile, or the ports were used again): one segment
  // alone, which anyone can send, moves nothing.
  static constexpr std::uint32_t kWindow = 256u << 10;
  static constexpr std::size_t kFarRun = 4;
  // How long, and for how many later segments, a hole waits for its bytes.
  static constexpr std::int64_t kHoleWaitMs = 200;
  static constexpr std::size_t kHeldSegments = 64;

  // The new bytes this segment brings, with those of any held segments that
  // follow it. The first segment sets where the stream starts; sequence numbers
  // wrap at 2^32; `now_ms` is the segment's capture time.
  std::vector<SequencePiece> take(std::uint32_t seq, std::span<const std::uint8_t> payload, std::int64_t now_ms);
  // What waited long enough behind a hole by `now_ms`, when no segment comes.
  std::vector<SequencePiece> release_due(std::int64_t now_ms);
  // The same with every wait over: nothing more will come (the end of a capture file).
  std::vector<SequencePiece> release_all();
  bool holding() const { return !held_.empty(); }
  // Whether seq lies within a window of the stream's position, either way (or
  // none is known yet).
  bool near(std::uint32_t seq) const;
  // Every byte of the segment was had already (a retransmission).
  bool repeats(std::uint32_t seq, std::size_t size) const;
  // Every byte before `seq` has been had (or none of this stream came), nothing held.
  bool complete_before(std::uint32_t seq) const;
  // When release_due next has something to give; absent while nothing waits on time.
  std::optional<std::int64_t> next_due_ms() const;
  // The other direction's acknowledgement number: the receiver has every byte
  // before it. Only then is a hole known to be one: bytes that came early are
  // not passed to across a stream that goes on (a segment forged far ahead must
  // not make the genuine bytes after it look old). Without acknowledgements a
  // hole is passed on time alone. An acknowledgement counts only up to the
  // bytes the sender was seen to send.
  void acknowledged(std::uint32_t ack);

 private:
  struct Held {
    std::uint32_t seq;
    std::vector<std::uint8_t> bytes;
    std::int64_t since_ms;
  };
  // Appends what of seq/bytes is new; false when it lies ahead of the stream.
  bool append(std::uint32_t seq, std::span<const std::uint8_t> bytes, bool gap, std::int64_t at_ms,
              std::vector<SequencePiece>& out);
  void release_held(std::vector<SequencePiece>& out);
  // Without a time every wait is over.
  void pass_holes(std::optional<std::int64_t> now_ms, std::vector<SequencePiece>& out);
  // Whether the stream may go on at seq across a hole.
  bool hole_before(std::uint32_t seq) const;
  // A segment far off; once a run follows on from one, the stream goes on there.
  void take_far(std::uint32_t seq, std::span<const std::uint8_t> payload, std::int64_t now_ms,
                std::vector<SequencePiece>& out);

  std::optional<std::uint32_t> next_;   // the sequence number of the first byte not had yet
  std::optional<std::uint32_t> acked_;  // the highest acknowledgement seen
  std::vector<Held> held_;              // segments ahead of the stream, in arrival order
  std::vector<Held> far_;               // segments far off, the oldest first
  std::uint32_t sent_end_ = 0;          // after the furthest byte seen within the window
};

}  // namespace quorrix
