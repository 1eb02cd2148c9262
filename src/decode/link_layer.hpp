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

// The TCP segment at IPv4 offset `o`, when it is TCP and carries a payload.
std::optional<CapturedPacket> parse_ipv4_tcp(std::span<const std::uint8_t> data, std::size_t o,
                                             std::string_view label);

// The whole decapsulation; every read stays inside `data` (the captured bytes).
std::optional<CapturedPacket> parse_tcp_packet(std::span<const std::uint8_t> data, int link_type,
                                               std::string_view label);

}  // namespace quorrix
