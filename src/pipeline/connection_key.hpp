#pragma once
// A TCP connection as both its directions know it: its two addresses and its two
// ports. Two connections on the same port pair from other addresses are others:
// a sender elsewhere cannot add to, or end, the game's stream by its ports alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/types.hpp"
#include "decode/link_layer.hpp"

namespace quorrix {

// A dotted IPv4 address as one number; 0 when absent or not one (a record without
// addresses, as tests and old packet logs have).
std::uint32_t ipv4_number(const std::optional<std::string>& dotted);

struct ConnectionKey {
  // The end with the lower port (the lower address between equal ports) and the other.
  std::uint16_t lo = 0;
  std::uint16_t hi = 0;
  std::uint32_t lo_ip = 0;
  std::uint32_t hi_ip = 0;
  static ConnectionKey of(std::uint32_t src_ip, std::uint16_t src_port, std::uint32_t dst_ip, std::uint16_t dst_port);
  static ConnectionKey of(const CapturedPacket& p);
  bool operator==(const ConnectionKey&) const = default;
};
struct ConnectionKeyHash {
  std::size_t operator()(const ConnectionKey& k) const {
    const std::uint64_t ports = std::uint64_t{k.lo} << 16 | k.hi;
    const std::uint64_t ips = std::uint64_t{k.lo_ip} << 32 | k.hi_ip;
    return static_cast<std::size_t>((ports ^ ips * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull >> 16);
  }
};

// The connection of a segment read in place from captured bytes.
ConnectionKey connection_of(std::span<const std::uint8_t> data, const TcpSegmentView& segment);

// A record without a payload that closes nothing: a client's SYN.
inline bool opens_connection(const CapturedPacket& p) { return p.payload.empty() && !p.closes; }

// Whether the packet is sent by the key's lower end.
inline bool sent_by_lo(const ConnectionKey& key, const CapturedPacket& p) {
  return p.src_port == key.lo && (key.lo != key.hi || ipv4_number(p.src_ip) == key.lo_ip);
}

}  // namespace quorrix
