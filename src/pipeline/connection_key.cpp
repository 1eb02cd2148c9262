/*
 * Builds one key for both directions of a connection, from the dotted addresses of a packet record
 * or straight from the IPv4 header of captured bytes. Both ways put the first octet highest, so
 * their keys compare equal.
 */
#include "pipeline/connection_key.hpp"

#include <charconv>
#include <string>

namespace quorrix {

std::uint32_t ipv4_number(const std::optional<std::string>& dotted) {
  if (!dotted) return 0;
  std::uint32_t out = 0;
  const char* p = dotted->data();
  const char* end = p + dotted->size();
  for (int part = 0; part < 4; ++part) {
    unsigned byte = 256;
    const auto [next, ec] = std::from_chars(p, end, byte);
    if (ec != std::errc{} || byte > 255) return 0;
    out = out << 8 | byte;
    p = next;
    if (part < 3) {
      if (p == end || *p != '.') return 0;
      ++p;
    }
  }
  // Text left over after the fourth number makes the whole address 0.
  return p == end ? out : 0;
}

ConnectionKey ConnectionKey::of(std::uint32_t src_ip, std::uint16_t src_port, std::uint32_t dst_ip,
                                std::uint16_t dst_port) {
  // Ports decide first, addresses only between equal ports: 50000 to 80 and 80 to 50000 both give
  // lo = 80.
  if (std::pair(src_port, src_ip) <= std::pair(dst_port, dst_ip)) return {src_port, dst_port, src_ip, dst_ip};
  return {dst_port, src_port, dst_ip, src_ip};
}

ConnectionKey connection_of(std::span<const std::uint8_t> data, const TcpSegmentView& segment) {
  auto address = [&](std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  // Source and destination sit 12 and 16 bytes into the IPv4 header; `data` must hold at least 20
  // bytes from ip_offset, as nothing is checked here.
  return ConnectionKey::of(address(segment.ip_offset + 12), segment.src_port, address(segment.ip_offset + 16),
                           segment.dst_port);
}

ConnectionKey ConnectionKey::of(const CapturedPacket& p) {
  return of(ipv4_number(p.src_ip), p.src_port, ipv4_number(p.dst_ip), p.dst_port);
}

}  // namespace quorrix
