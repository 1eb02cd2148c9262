#pragma once
// Readable builders of captured frames: an IPv4/TCP segment, wrapped in the link
// layers that capture understands.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace testnet {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Segment {
  std::array<std::uint8_t, 4> src{10, 0, 0, 2};
  std::array<std::uint8_t, 4> dst{10, 0, 0, 1};
  std::uint16_t src_port = 7777;
  std::uint16_t dst_port = 50000;
  std::uint32_t seq = 1000;
  std::uint32_t ack = 2000;
  std::uint8_t protocol = 6;
  std::uint8_t flags = 0x18;                  // PSH ACK
  std::optional<std::uint16_t> total_length;  // default: the real length
  Bytes payload;
};

// IPv4 header (20 bytes) + TCP header (20 bytes) + payload.
inline Bytes ipv4_tcp(const Segment& s) {
  Bytes b;
  b.push_back(0x45);
  b.push_back(0);
  put16(b, s.total_length.value_or(static_cast<std::uint16_t>(40 + s.payload.size())));
  put16(b, 1);       // id
  put16(b, 0x4000);  // don't fragment
  b.push_back(64);
  b.push_back(s.protocol);
  put16(b, 0);  // checksum, never verified
  b.insert(b.end(), s.src.begin(), s.src.end());
  b.insert(b.end(), s.dst.begin(), s.dst.end());
  put16(b, s.src_port);
  put16(b, s.dst_port);
  put32(b, s.seq);
  put32(b, s.ack);
  b.push_back(0x50);  // data offset 5 words
  b.push_back(s.flags);
  put16(b, 65535);
  put16(b, 0);
  put16(b, 0);
  return cat(b, s.payload);
}

inline Bytes ipv6_header() {
  Bytes b{0x60, 0, 0, 0, 0, 4, 6, 64};
  b.resize(40, 0);
  return b;
}

// Ethernet II with the given VLAN tags (0x8100 or 0x88A8) before the type.
inline Bytes ethernet(const Bytes& inner, std::uint16_t type = 0x0800,
                      std::initializer_list<std::uint16_t> tags = {}) {
  Bytes b(12, 0xAA);
  for (std::uint16_t tag : tags) {
    put16(b, tag);
    put16(b, 5);  // VLAN id
  }
  put16(b, type);
  return cat(b, inner);
}

inline Bytes bsd_loopback(const Bytes& inner, std::uint32_t family = 2) {
  Bytes b{static_cast<std::uint8_t>(family), static_cast<std::uint8_t>(family >> 8),
          static_cast<std::uint8_t>(family >> 16), static_cast<std::uint8_t>(family >> 24)};
  return cat(b, inner);
}

inline Bytes linux_sll(const Bytes& inner, std::uint16_t protocol = 0x0800) {
  Bytes b(14, 0);
  put16(b, protocol);
  return cat(b, inner);
}

inline Bytes linux_sll2(const Bytes& inner, std::uint16_t protocol = 0x0800) {
  Bytes b;
  put16(b, protocol);
  b.resize(20, 0);
  return cat(b, inner);
}

}  // namespace testnet
