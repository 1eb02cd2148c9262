#pragma once
// One direction of a TCP connection as a capture shows it: the bytes the sender
// sent, and segments carrying any part of them, each numbered by its place in
// the stream (the first sequence number plus the offset, wrapping at 2^32).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/net_frames.hpp"

namespace testnet {

// Bytes [first, second) of a stream.
using ByteRange = std::pair<std::size_t, std::size_t>;

class SentStream {
 public:
  SentStream(std::uint16_t src_port, std::uint16_t dst_port, std::uint32_t first_seq)
      : src_port_(src_port), dst_port_(dst_port), first_seq_(first_seq) {}

  // Appends what the sender writes; the range it takes in the stream.
  ByteRange send(const Bytes& bytes) {
    const std::size_t from = bytes_.size();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {from, bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }

  // The Ethernet frame of one segment carrying the bytes of `range`.
  Bytes segment(ByteRange range) const {
    Segment s;
    s.src_port = src_port_;
    s.dst_port = dst_port_;
    s.seq = static_cast<std::uint32_t>(first_seq_ + range.first);
    s.payload.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(range.first),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(range.second));
    return ethernet(ipv4_tcp(s));
  }

 private:
  std::uint16_t src_port_, dst_port_;
  std::uint32_t first_seq_;
  Bytes bytes_;
};

// Consecutive ranges of at most `step` bytes covering [from, to).
inline std::vector<ByteRange> cut(std::size_t from, std::size_t to, std::size_t step) {
  std::vector<ByteRange> out;
  for (std::size_t at = from; at < to; at += step) out.push_back({at, std::min(at + step, to)});
  return out;
}

}  // namespace testnet
