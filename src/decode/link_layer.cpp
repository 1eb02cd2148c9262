/*
 * Finds the IPv4 header in a captured frame, checks the TCP header behind it and describes the
 * segment as a view, which can then be copied into a packet record. parse_tcp_packet runs that
 * whole path. A view borrows the captured bytes, so they must stay alive while it is used.
 * captured_packet reads the addresses without checks of its own and therefore needs the same bytes
 * the view was made from.
 */
#include "decode/link_layer.hpp"

#include <fmt/format.h>

#include "base/byte_reader.hpp"

namespace quorrix {
namespace {

bool high_nibble_4(std::uint8_t b) { return (b >> 4) == 4; }

// --- One function per link layer: each reads only its own header. ---

std::optional<std::size_t> null_loopback_offset(std::span<const std::uint8_t> d) {
  if (read_u32_le(d, 0) == std::optional<std::uint32_t>(2)) return 4;
  return std::nullopt;
}

bool is_vlan_tag(std::uint16_t type) { return type == 0x8100 || type == 0x88A8; }

// Ethernet II with up to two VLAN tags; a tagged frame too short for its tag is
// left to the heuristic.
std::optional<std::size_t> ethernet_offset(std::span<const std::uint8_t> d) {
  // Untagged, the type stands at 12 and the IPv4 header at 14. Each tag moves both by 4, so two
  // tags put them at 20 and 22.
  std::size_t type_at = 12;
  auto type = read_u16_be(d, type_at);
  for (int tags = 0; tags < 2 && type && is_vlan_tag(*type); ++tags) {
    type_at += 4;
    type = read_u16_be(d, type_at);
  }
  if (type == std::optional<std::uint16_t>(0x0800)) return type_at + 2;
  return std::nullopt;
}

std::optional<std::size_t> linux_sll_offset(std::span<const std::uint8_t> d) {
  if (pair_at(d, 14, 0x08, 0x00)) return 16;
  return std::nullopt;
}

std::optional<std::size_t> linux_sll2_offset(std::span<const std::uint8_t> d) {
  if (pair_at(d, 0, 0x08, 0x00)) return 20;
  return std::nullopt;
}

std::optional<std::size_t> table_offset(std::span<const std::uint8_t> d, int link_type) {
  switch (link_type) {
    case linktype::kNull: return null_loopback_offset(d);
    case linktype::kEthernet: return ethernet_offset(d);
    case linktype::kRaw12:
    case linktype::kRaw14:
    case linktype::kRaw:
    case linktype::kIpv4: return 0;
    case linktype::kLinuxSll: return linux_sll_offset(d);
    case linktype::kLinuxSll2: return linux_sll2_offset(d);
    default: return std::nullopt;
  }
}

std::optional<std::size_t> heuristic_offset(std::span<const std::uint8_t> d) {
  // The caller has ensured at least 4 bytes. Below 14 there is no complete Ethernet header, so
  // only a bare IPv4 packet is considered.
  if (d.size() < 14) return high_nibble_4(d[0]) ? std::optional<std::size_t>(0) : std::nullopt;
  // Tested before the first byte, because a destination MAC may itself begin with 2 or with a high
  // nibble of 4 and pass for loopback or raw IPv4.
  if (d[12] == 0x08 && d[13] == 0x00) return 14;
  if (d[0] == 2) return d[1] == 0 && d[2] == 0 && d[3] == 0 ? std::optional<std::size_t>(4) : std::nullopt;
  if (high_nibble_4(d[0])) return 0;
  return std::nullopt;
}

std::string dotted(std::span<const std::uint8_t> d, std::size_t at) {
  return fmt::format("{}.{}.{}.{}", d[at], d[at + 1], d[at + 2], d[at + 3]);
}

}  // namespace

std::optional<std::size_t> ipv4_offset(std::span<const std::uint8_t> data, int link_type) {
  if (data.size() < 4) return std::nullopt;
  // The link type's answer stands only if the byte there carries IP version 4. Otherwise, and for
  // unknown link types, the heuristic judges the frame afresh.
  if (auto o = table_offset(data, link_type); o && *o < data.size() && high_nibble_4(data[*o])) return o;
  return heuristic_offset(data);
}

std::optional<TcpSegmentView> view_ipv4_tcp(std::span<const std::uint8_t> d, std::size_t o) {
  const std::size_t n = d.size();
  // Testing o > n first keeps the unsigned n - o from wrapping. Protocol 6 is TCP.
  if (o > n || n - o < 20 || !high_nibble_4(d[o]) || d[o + 9] != 6) return std::nullopt;
  // The low nibble counts 4-byte words: 0x45 gives a 20-byte header.
  const std::size_t h = 4u * (d[o] & 0x0F);
  if (n < o + h + 20) return std::nullopt;
  const std::size_t t = o + h;
  StreamReader tcp(d, t);
  const auto src_port = tcp.u16_be();
  const auto dst_port = tcp.u16_be();
  const auto seq = tcp.u32_be();
  const auto ack = tcp.u32_be();
  const auto data_offset = tcp.u8();
  const auto flags = tcp.u8();
  const auto total_length = read_u16_be(d, o + 2);
  if (!src_port || !dst_port || !seq || !ack || !data_offset || !flags || !total_length) return std::nullopt;
  constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
  const bool closes = (*flags & (kFin | kRst)) != 0;
  const bool opens = (*flags & (kSyn | kAck)) == kSyn;
  const std::size_t s = t + 4u * (*data_offset >> 4);
  const std::size_t total = *total_length;
  // The IP total length cuts off link padding: a 60-byte Ethernet frame with a total of 40 ends at
  // 14 + 40 = 54, so its last 6 bytes are no payload. A total too small for both headers, such as
  // the 0 that segmentation offload can leave, falls back to all captured bytes, and the minimum
  // covers truncated captures.
  const std::size_t e = total < h + 20 ? n : std::min(o + total, n);
  // This also catches a TCP data offset that points past the end, which keeps the subspan below in
  // range.
  if (e <= s) {
    if (!closes && !opens) return std::nullopt;
    return TcpSegmentView{{}, o, *seq, *ack, *src_port, *dst_port, closes, opens};
  }
  return TcpSegmentView{d.subspan(s, e - s), o, *seq, *ack, *src_port, *dst_port, closes, opens};
}

std::optional<TcpSegmentView> view_tcp_packet(std::span<const std::uint8_t> data, int link_type) {
  auto o = ipv4_offset(data, link_type);
  if (!o) return std::nullopt;
  return view_ipv4_tcp(data, *o);
}

CapturedPacket captured_packet(std::span<const std::uint8_t> d, const TcpSegmentView& segment, std::string_view label) {
  CapturedPacket p;
  p.payload.assign(segment.payload.begin(), segment.payload.end());
  p.device = std::string(label);
  p.src_ip = dotted(d, segment.ip_offset + 12);
  p.dst_ip = dotted(d, segment.ip_offset + 16);
  p.src_port = segment.src_port;
  p.dst_port = segment.dst_port;
  p.seq = segment.seq;
  p.ack = segment.ack;
  p.closes = segment.closes;
  return p;
}

std::optional<CapturedPacket> parse_tcp_packet(std::span<const std::uint8_t> data, int link_type,
                                               std::string_view label) {
  auto segment = view_tcp_packet(data, link_type);
  if (!segment) return std::nullopt;
  return captured_packet(data, *segment, label);
}

}  // namespace quorrix
