#pragma once
// The game's frame format: a LEB128 length (body length + 4) and a body that is
// either one message or an FF FF bundle holding one LZ4 block of further frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_reader.hpp"

namespace quorrix {

struct FrameSpan {
  std::size_t start = 0;       // offset of the length varint
  std::size_t end = 0;         // just after the frame
  std::size_t header_len = 0;  // length of the varint, 1..5
  bool compressed = false;     // body of at least 2 bytes beginning FF FF
  bool operator==(const FrameSpan&) const = default;
};

struct SplitResult {
  std::vector<FrameSpan> spans;
  // Bytes from here on are an incomplete frame to be offered again later.
  std::size_t consumed = 0;
};

inline constexpr std::uint32_t kMaxBundleSize = 1'000'000;
inline constexpr int kMaxBundleDepth = 4;

// The frame length at pos: the varint's value L (4 or more is a frame) and its
// length. Absent when it does not read, is 0, or has bit 31 set.
std::optional<Varint> read_frame_length(Bytes data, std::size_t pos);

// Inside unpacked bundles: stops at the first unreadable length.
SplitResult split_frames_strict(Bytes data);
// On the live stream: skips TLS records, resynchronises byte by byte past
// implausible lengths and waits only for plausible incomplete frames.
SplitResult split_frames_lenient(Bytes data);
// The same into `spans` (emptied first, its room kept); they return `consumed`.
// The decoder calls these for every chunk and bundle with buffers it reuses.
std::size_t split_frames_strict_into(Bytes data, std::vector<FrameSpan>& spans);
std::size_t split_frames_lenient_into(Bytes data, std::vector<FrameSpan>& spans);

// Where a stream read from an unknown place (after a hole, at a connection's or
// a lock's first bytes) is confirmed to hold the game's frames in step.
//
// A position p is confirmed when, from p, the stream reads as a chain of
// confirming frames, 0x00 filler allowed between them:
//   - a confirming frame has a length (body + 4) whose frame lies wholly inside
//     the bytes and is at most 65,535 bytes long, and a body that begins with an
//     opcode of `is_known_opcode`, or is a bundle (FF FF, u32 size 1..1,000,000)
//     whose LZ4 block unpacks to exactly `size` bytes;
//   - the chain holds kConfirmFrames (3) such frames, or fewer (at least one)
//     that end exactly at the end of the bytes (trailing filler aside).
// A byte 0x00 at p is filler, never a frame start. Nothing else is read.
inline constexpr int kConfirmFrames = 3;

// The first confirmed position in `bytes`; nullopt while none is.
std::optional<std::size_t> confirmed_frame_start(std::span<const std::uint8_t> bytes);

// Where `bytes` hold `frames` confirming frames in a row (filler between them)
// with no allowance for the end of the bytes: chance gives a frame that ends
// there, never several whose opcodes all are the game's. `messages`: among the
// whole frames read on from that start is one other than the keep-alive (a
// bundle counts as one).
struct FrameChain {
  std::size_t start = 0;
  bool messages = false;
};
std::optional<FrameChain> find_frame_chain(Bytes bytes, int frames);

struct FrameSearch {
  std::optional<std::size_t> confirmed;
  // The first position that more bytes could still confirm: its chain runs
  // into an incomplete frame at the end that is worth waiting for (at most
  // 16,384 bytes, or a bundle whose header is visible). Bytes before it can be
  // dropped. bytes.size() when there is none.
  std::size_t undecided_from = 0;
};
// The same, trying `first_try` (where a segment began) first: when it is
// confirmed, the answer is the first position whose confirming frames end
// exactly at it (frames before the segment that chain onto it), else first_try
// itself, even when an earlier position is confirmed on its own.
// `undecided_from` only counts when nothing is confirmed.
FrameSearch find_confirmed_frame(Bytes bytes, std::optional<std::size_t> first_try = std::nullopt);

// Bytes unpacked from a bundle. It keeps the largest room it was given and is
// never zero-filled: each bundle overwrites what it reads back.
class UnpackBuffer {
 public:
  Bytes bytes() const { return {data_.get(), size_}; }
  // Room for n bytes, their contents undefined; bytes() is empty until set_size.
  std::uint8_t* room(std::size_t n);
  void set_size(std::size_t n) { size_ = n; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Unpacks a bundle body (FF FF, u32 size, LZ4 block). Absent when it is not valid.
std::optional<std::vector<std::uint8_t>> decode_compressed_body(Bytes body);
// The same into `out`; false (and `out` empty) when the body is not valid.
bool decode_compressed_body_into(Bytes body, UnpackBuffer& out);

// Gaps between frames, each plain frame whole, and the tail; compressed frames
// are left out.
std::vector<ByteRange> uncovered_and_plain_ranges(std::span<const FrameSpan> spans, std::size_t total_len);
// The same into `out` (emptied first, its room kept).
void uncovered_and_plain_ranges_into(std::span<const FrameSpan> spans, std::size_t total_len,
                                     std::vector<ByteRange>& out);

// A frame list and its ranges kept from one buffer to the next, so that
// splitting allocates only while the lists still grow.
struct FrameLists {
  std::vector<FrameSpan> spans;
  std::vector<ByteRange> ranges;
};

// Every plain frame of data (varint included), bundles unpacked recursively;
// top-level callers pass depth 0 and lenient = true.
void collect_packets(Bytes data, std::vector<std::vector<std::uint8_t>>& out, int depth, bool lenient);
void collect_packet_bytes(Bytes data, std::vector<std::uint8_t>& out, int depth, bool lenient);

inline Bytes frame_body(Bytes data, const FrameSpan& span) {
  return slice(data, span.start + span.header_len, span.end);
}
inline Bytes frame_bytes(Bytes data, const FrameSpan& span) { return slice(data, span.start, span.end); }

// The lengths a varint that ends just before `pos` can state, in the order they
// are tried: three bytes, two bytes, one byte of 4 to 127. Stops at the first
// length that `take` accepts (returns true for).
template <class Take>
void guess_varint_lengths_before(Bytes data, std::size_t pos, Take&& take) {
  for (const std::size_t n : {std::size_t{3}, std::size_t{2}}) {
    if (pos < n) continue;
    const auto v = read_varint_at(data, pos - n);
    if (v && v->length == n && take(std::size_t{v->value})) return;
  }
  const auto last = pos >= 1 ? read_u8(data, pos - 1) : std::nullopt;
  if (last && *last >= 4 && *last <= 127) take(std::size_t{*last});
}

}  // namespace quorrix
