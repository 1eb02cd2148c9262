#pragma once
// Link-layer decapsulation of captured frames: one small step per link type,
// each bounds-checked, then one IPv4/TCP step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/types.hpp"

namespace quorrix {

// pcap link-layer type numbers understood directly; others go through a heuristic.
namespace linktype {
inline constexpr int kNull = 0;        // BSD loopback
inline constexpr int kEthernet = 1;    // with up to two 802.1Q / 802.1ad tags
inline constexpr int kRaw12 = 12;
inline constexpr int kRaw14 = 14;
inline constexpr int kRaw = 101;
inline constexpr int kLinuxSll = 113;
inline constexpr int kIpv4 = 228;
inline constexpr int kLinuxSll2 = 276;
}  // namespace linktype

// Offset of the IPv4 header for the link type, or none when the frame holds none.
std::optional<std::size_t> ipv4_offset(std::span<const std::uint8_t> data, int link_type);

// A TCP segment with a payload, one that ends its connection (FIN or RST, with
// or without a payload), or a client's first one (SYN), inside captured bytes, read in place: what a capture
// thread decides on before it copies or formats anything. A bare acknowledgement
// yields none.
struct TcpSegmentView {
  std::span<const std::uint8_t> payload;
  std::size_t ip_offset = 0;  // the IPv4 header; its addresses stand at +12 and +16
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  bool closes = false;  // FIN or RST
  bool opens = false;   // SYN without ACK: a client starts the connection
};
std::optional<TcpSegmentView> view_ipv4_tcp(std::span<const std::uint8_t> data, std::size_t o);
std::optional<TcpSegmentView> view_tcp_packet(std::span<const std::uint8_t> data, int link_type);
// The record of a viewed segment: the payload copied, the addresses as text.
CapturedPacket captured_packet(std::span<const std::uint8_t> data, const TcpSegmentView& segment,
                               std::string_view label);

// The whole decapsulation; every read stays inside `data` (the captured bytes).
std::optional<CapturedPacket> parse_tcp_packet(std::span<const std::uint8_t> data, int link_type,
                                               std::string_view label);

}  // namespace quorrix
