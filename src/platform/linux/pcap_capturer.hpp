#pragma once
// Capture threads: one per device with addresses, each reading packets, stripping
// the link layer and offering IPv4 TCP segments with a payload to the channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "base/types.hpp"
#include "pipeline/packet_channel.hpp"
#include "platform/linux/pcap.hpp"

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

// Capture time of a packet header in Unix ms, or `system_now_ms` when implausible.
std::int64_t packet_time_ms(std::int64_t seconds, std::int64_t microseconds, std::int64_t system_now_ms);

struct CaptureThreadContext {
  std::string device_name;
  std::string label;
  SharedPcapApi api;
  std::shared_ptr<std::atomic<bool>> running;
  PacketSender sender;
};

using PcapLoader = std::function<Result<PcapApi>()>;
inline constexpr std::chrono::milliseconds kPhysicalCaptureDelay{1500};

void start_capture(std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                   const PcapLoader& loader = load_wpcap,
                   std::chrono::milliseconds physical_delay = kPhysicalCaptureDelay);
void spawn_capture_thread(const CaptureDevice& device, SharedPcapApi api, PacketSender sender,
                          std::shared_ptr<std::atomic<bool>> running);
void start_physical_captures_later(std::vector<CaptureDevice> physical, SharedPcapApi api, PacketSender sender,
                                   std::shared_ptr<std::atomic<bool>> running, std::chrono::milliseconds delay);
void capture_thread(CaptureThreadContext context);

}  // namespace quorrix
