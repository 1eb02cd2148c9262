/*
 * Cuts a byte stream into length-prefixed frames, unpacks LZ4 bundles and finds where frames begin
 * in a stream joined midway. The lenient splitter steps past bytes that cannot be a frame, while
 * the strict one, used inside bundles, stops at an unreadable length. Both return the offset up to
 * which they read, so a caller can offer the rest again with more data. The search functions
 * instead test whether frames with known opcodes or valid bundles follow one another from a
 * position. Spans are offsets into the caller's bytes and hold no data.
 */
#include "decode/framing.hpp"

#include <lz4.h>

#include <algorithm>
#include <climits>

#include "decode/known_opcodes.hpp"

namespace quorrix {
namespace {

// A longer frame is taken as a misread length on the live stream and in the search; the strict
// splitter has no such cap.
constexpr std::size_t kMaxLenientFrame = 65'535;
// The longest incomplete frame worth waiting for on its length alone. Beyond this, a visible
// bundle header is needed, or a misread length could stall the stream.
constexpr std::size_t kMaxWaitedFrame = 16'384;

bool is_compressed_body(Bytes data, std::size_t body_start, std::size_t end) {
  // Needs body_start <= end, or the unsigned difference wraps. Callers ensure it by refusing
  // lengths below 4 first.
  return end - body_start >= 2 && data[body_start] == 0xFF && data[body_start + 1] == 0xFF;
}

// The stated size decides how much room is allocated for unpacking, so it is bounded before use.
std::optional<std::uint32_t> valid_bundle_size(Bytes data, std::size_t pos) {
  auto size = read_u32_le(data, pos);
  if (!size || *size < 1 || *size > kMaxBundleSize) return std::nullopt;
  return size;
}

// A TLS record header at i: its total length (header included), or 0.
std::size_t tls_record_length(Bytes data, std::size_t i) {
  // All five header bytes must be present. For example, 17 03 03 00 20 states 32 bytes of content,
  // giving 37 in total.
  if (!has_bytes(data, i, 5)) return 0;
  if (data[i] < 0x14 || data[i] > 0x17 || data[i + 1] != 3 || data[i + 2] < 1 || data[i + 2] > 4) return 0;
  const std::uint16_t len = *read_u16_be(data, i + 3);
  if (len < 1 || len > 16'640) return 0;
  return 5 + static_cast<std::size_t>(len);
}

template <class Sink>
void collect(Bytes data, int depth, bool lenient, Sink&& sink) {
  // Depths 0 to 4 are read; a bundle found at depth 4 is unpacked, but its frames are dropped.
  if (depth > kMaxBundleDepth) return;
  const SplitResult split = lenient ? split_frames_lenient(data) : split_frames_strict(data);
  for (const FrameSpan& span : split.spans) {
    if (!span.compressed) {
      sink(frame_bytes(data, span));
      continue;
    }
    // Each bundle gets its own buffer, because the spans being walked at this level still point
    // into the parent's bytes. A bundle that fails to unpack is skipped and its neighbours are
    // still delivered.
    UnpackBuffer inner;
    if (decode_compressed_body_into(frame_body(data, span), inner)) collect(inner.bytes(), depth + 1, false, sink);
  }
}

// Undecided means that more bytes could still confirm the position; broken means that they could
// not.
enum class Chain { confirmed, undecided, broken };

// Whether the bytes from i cannot hold a whole varint yet: all of them continue it.
bool varint_runs_out(Bytes data, std::size_t i) {
  // A length takes at most five bytes, so with five present more data cannot help.
  if (data.size() - i >= 5) return false;
  for (std::size_t k = i; k < data.size(); ++k) {
    if (!(data[k] & 0x80)) return false;
  }
  return true;
}

// A confirming frame at i: its end, else absent (also when it is not complete).
std::optional<std::size_t> confirming_frame_end(Bytes data, std::size_t i, UnpackBuffer& scratch) {
  auto len = read_frame_length(data, i);
  // The length counts four more than the body, and the body needs two bytes for an opcode or the
  // bundle mark. A length byte of 0A gives a 6-byte body and a 7-byte frame.
  if (!len || len->value < 4 + 2) return std::nullopt;
  const std::size_t total = len->length + (len->value - 4);
  if (total > kMaxLenientFrame || total > data.size() - i) return std::nullopt;
  const std::size_t body = i + len->length;
  if (data[body] == 0xFF && data[body + 1] == 0xFF) {
    // The unpacked length must equal the stated size exactly, a far stronger test than the two
    // mark bytes alone. The scratch buffer is overwritten by each bundle tried.
    const auto size = valid_bundle_size(data, body + 2);
    if (!size || !decode_compressed_body_into(data.subspan(body, total - len->length), scratch) ||
        scratch.bytes().size() != *size)
      return std::nullopt;
  } else if (!is_known_opcode(*read_u16_le(data, body))) {
    return std::nullopt;
  }
  return i + total;
}

// Whether confirming frames from p (filler between them) end exactly at `at`.
bool frames_land_on(Bytes data, std::size_t p, std::size_t at, UnpackBuffer& scratch) {
  if (data[p] == 0) return false;
  std::size_t i = p;
  while (i < at) {
    const auto end = confirming_frame_end(data, i, scratch);
    if (!end) return false;
    i = *end;
    while (i < at && data[i] == 0) ++i;
  }
  // The last frame may run past the target: one from 0 to 12 with the target at 10 leaves i at 12,
  // which is no match.
  return i == at;
}

// Whether the incomplete frame at i may still become a confirming one, and is
// worth waiting for: at most 16,384 bytes, or a bundle whose header is visible.
bool may_still_confirm(Bytes data, std::size_t i) {
  const std::size_t n = data.size();
  auto len = read_frame_length(data, i);
  if (!len) return varint_runs_out(data, i);
  if (len->value < 4 + 2) return false;
  const std::size_t total = len->length + (len->value - 4);
  // A frame that is already complete has failed its test for good, so waiting applies only to one
  // that runs past the end.
  if (total > kMaxLenientFrame || total <= n - i) return false;
  const std::size_t body = i + len->length;
  // The body may start beyond the bytes at hand; the min keeps this at 0 instead of wrapping.
  const std::size_t visible = n - std::min(n, body);
  if (visible >= 2 && data[body] == 0xFF && data[body + 1] == 0xFF) {
    // The size field can be judged once six body bytes are visible. A bad size rules the frame
    // out, and a good one justifies waiting beyond 16,384 bytes.
    const bool sized = visible >= 6 && valid_bundle_size(data, body + 2);
    if (visible >= 6 && !sized) return false;
    return total <= kMaxWaitedFrame || sized;
  }
  if (visible >= 2 && !is_known_opcode(*read_u16_le(data, body))) return false;
  return total <= kMaxWaitedFrame;
}

Chain frame_chain_at(Bytes data, std::size_t p, UnpackBuffer& scratch) {
  const std::size_t n = data.size();
  if (data[p] == 0) return Chain::broken;
  std::size_t i = p;
  for (int frames = 0;; ++frames) {
    if (frames == kConfirmFrames) return Chain::confirmed;
    while (i < n && data[i] == 0) ++i;
    if (i == n) return Chain::confirmed;  // frames > 0: p itself is no filler
    if (const auto end = confirming_frame_end(data, i, scratch)) {
      i = *end;
      continue;
    }
    // Only the first frame that fails decides, so confirmed frames before it do not save a chain
    // that breaks.
    return may_still_confirm(data, i) ? Chain::undecided : Chain::broken;
  }
}

}  // namespace

std::optional<Varint> read_frame_length(Bytes data, std::size_t pos) {
  auto v = read_varint_at(data, pos);
  // Values 1 to 3 are returned although they are no frame, so callers must check for 4 or more
  // before subtracting.
  if (!v || v->value == 0 || (v->value & 0x8000'0000u)) return std::nullopt;
  return v;
}

std::size_t split_frames_strict_into(Bytes data, std::vector<FrameSpan>& spans) {
  spans.clear();
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    if (data[i] == 0) {
      ++i;
      continue;
    }
    auto len = read_frame_length(data, i);
    if (!len) break;
    if (len->value < 4) {
      ++i;
      continue;
    }
    const std::size_t total = len->length + (len->value - 4);
    // Leaves i at the frame's first byte, so the returned offset lets the whole frame be offered
    // again.
    if (total > n - i) break;
    spans.push_back({i, i + total, len->length, is_compressed_body(data, i + len->length, i + total)});
    i += total;
  }
  return i;
}

std::size_t split_frames_lenient_into(Bytes data, std::vector<FrameSpan>& spans) {
  spans.clear();
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    // Tested before the length, since a TLS header also reads as one: 17 would be length 23, a
    // frame of 20 bytes.
    if (std::size_t tls = tls_record_length(data, i)) {
      if (tls > n - i) break;
      i += tls;
      continue;
    }
    if (data[i] == 0) {
      ++i;
      continue;
    }
    auto len = read_frame_length(data, i);
    if (!len) {
      // With fewer than five bytes left the length may only be cut short, so the splitter waits;
      // with five or more it is unreadable and one byte is skipped.
      if (n - i < 5) break;
      ++i;
      continue;
    }
    if (len->value < 4) {
      ++i;
      continue;
    }
    const std::size_t total = len->length + (len->value - 4);
    if (total > kMaxLenientFrame) {
      ++i;
      continue;
    }
    if (total > n - i) {
      const std::size_t body = i + len->length;
      const bool bundle_visible =
          has_bytes(data, body, 6) && data[body] == 0xFF && data[body + 1] == 0xFF && valid_bundle_size(data, body + 2);
      // An incomplete frame of 20,000 bytes is stepped over unless its bundle header is visible,
      // while one of 10,000 is waited for.
      if (total <= kMaxWaitedFrame || bundle_visible) break;
      ++i;
      continue;
    }
    spans.push_back({i, i + total, len->length, is_compressed_body(data, i + len->length, i + total)});
    i += total;
  }
  return i;
}

FrameSearch find_confirmed_frame(Bytes bytes, std::optional<std::size_t> first_try) {
  UnpackBuffer scratch;
  if (first_try && *first_try < bytes.size() && frame_chain_at(bytes, *first_try, scratch) == Chain::confirmed) {
    // Frames before it that chain onto it are read too.
    for (std::size_t p = 0; p < *first_try; ++p) {
      if (frames_land_on(bytes, p, *first_try, scratch)) return {p, p};
    }
    return {first_try, *first_try};
  }
  std::optional<std::size_t> undecided;
  for (std::size_t p = 0; p < bytes.size(); ++p) {
    const Chain chain = frame_chain_at(bytes, p, scratch);
    if (chain == Chain::confirmed) return {p, p};
    // The earliest undecided position is kept so that no usable bytes are dropped, but the scan
    // goes on because a later one may be confirmed.
    if (chain == Chain::undecided && !undecided) undecided = p;
  }
  return {std::nullopt, undecided.value_or(bytes.size())};
}

std::optional<FrameChain> find_frame_chain(Bytes bytes, int frames) {
  UnpackBuffer scratch;
  const std::size_t n = bytes.size();
  // Call only on a frame that confirming_frame_end accepted: that guarantees a readable length and
  // two body bytes.
  auto is_message = [&](std::size_t at) {
    const std::size_t body = at + read_frame_length(bytes, at)->length;
    return bytes[body] == 0xFF || *read_u16_le(bytes, body) != kKeepAliveOpcode;
  };
  for (std::size_t p = 0; p < n; ++p) {
    if (bytes[p] == 0) continue;
    std::size_t i = p;
    int chained = 0;
    bool messages = false;
    for (;;) {
      const auto end = confirming_frame_end(bytes, i, scratch);
      if (!end) break;
      messages = messages || is_message(i);
      // The chain is followed past the requested count until it breaks, so a message behind
      // several keep-alives is still noticed.
      ++chained;
      i = *end;
      while (i < n && bytes[i] == 0) ++i;
    }
    if (chained >= frames) return FrameChain{p, messages};
  }
  return std::nullopt;
}

std::optional<std::size_t> confirmed_frame_start(std::span<const std::uint8_t> bytes) {
  return find_confirmed_frame(bytes).confirmed;
}

SplitResult split_frames_strict(Bytes data) {
  SplitResult out;
  out.consumed = split_frames_strict_into(data, out.spans);
  return out;
}

SplitResult split_frames_lenient(Bytes data) {
  SplitResult out;
  out.consumed = split_frames_lenient_into(data, out.spans);
  return out;
}

std::uint8_t* UnpackBuffer::room(std::size_t n) {
  size_ = 0;
  if (n > capacity_) {
    // Growing replaces the buffer without copying, so views from an earlier bytes() call become
    // invalid.
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    capacity_ = n;
  }
  return data_.get();
}

bool decode_compressed_body_into(Bytes body, UnpackBuffer& out) {
  // Emptied first, so that each failing return below leaves no stale bytes from the previous
  // bundle.
  out.set_size(0);
  if (body.size() <= 6) return false;
  auto size = valid_bundle_size(body, 2);
  if (!size) return false;
  const std::size_t block = body.size() - 6;
  // LZ4 takes its sizes as int, so a larger block would not survive the cast.
  if (block > static_cast<std::size_t>(INT_MAX)) return false;
  const int written = LZ4_decompress_safe(reinterpret_cast<const char*>(body.data() + 6),
                                          reinterpret_cast<char*>(out.room(*size)), static_cast<int>(block),
                                          static_cast<int>(*size));
  if (written < 0) return false;
  // LZ4 may write less than the stated size, and that is accepted here; confirming_frame_end
  // compares the two itself.
  out.set_size(static_cast<std::size_t>(written));
  return true;
}

std::optional<std::vector<std::uint8_t>> decode_compressed_body(Bytes body) {
  UnpackBuffer buffer;
  if (!decode_compressed_body_into(body, buffer)) return std::nullopt;
  const Bytes unpacked = buffer.bytes();
  return std::vector<std::uint8_t>(unpacked.begin(), unpacked.end());
}

std::vector<ByteRange> uncovered_and_plain_ranges(std::span<const FrameSpan> spans, std::size_t total_len) {
  std::vector<ByteRange> out;
  uncovered_and_plain_ranges_into(spans, total_len, out);
  return out;
}

// Spans must be in ascending order without overlap. With 30 bytes, a plain frame at 2 to 10 and a
// bundle at 10 to 20, the result is 0 to 2, 2 to 10 and 20 to 30.
void uncovered_and_plain_ranges_into(std::span<const FrameSpan> spans, std::size_t total_len,
                                     std::vector<ByteRange>& out) {
  out.clear();
  // Each span adds at most a gap and itself, and the tail adds one more.
  out.reserve(spans.size() * 2 + 1);
  std::size_t prev_end = 0;
  for (const FrameSpan& span : spans) {
    if (prev_end < span.start) out.push_back({prev_end, span.start});
    prev_end = span.end;
    if (!span.compressed) out.push_back({span.start, span.end});
  }
  if (prev_end < total_len) out.push_back({prev_end, total_len});
}

void collect_packets(Bytes data, std::vector<std::vector<std::uint8_t>>& out, int depth, bool lenient) {
  // Frames are copied out because those from a bundle point into a buffer that is gone once
  // collect returns.
  collect(data, depth, lenient, [&](Bytes frame) { out.emplace_back(frame.begin(), frame.end()); });
}

void collect_packet_bytes(Bytes data, std::vector<std::uint8_t>& out, int depth, bool lenient) {
  // Frames are joined without separators; each keeps its length varint, so the result can be split
  // again.
  collect(data, depth, lenient, [&](Bytes frame) { out.insert(out.end(), frame.begin(), frame.end()); });
}

}  // namespace quorrix
