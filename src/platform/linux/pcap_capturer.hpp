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
#include "decode/link_layer.hpp"
#include "pipeline/combat_port_detector.hpp"
#include "pipeline/packet_channel.hpp"
#include "platform/linux/pcap.hpp"

namespace quorrix {

// Capture time of a packet header in Unix ms, or `system_now_ms` when implausible.
std::int64_t packet_time_ms(std::int64_t seconds, std::int64_t microseconds, std::int64_t system_now_ms);

// Called in a capture thread when what it offered since the last call should go
// on: the first of them has waited kFlushHoldMs (at most kFlushLateMs more), or
// a run of packets has been offered, or capture ends. The capture helper writes
// the batch to the meter then, so that neither it nor the meter wakes per
// packet; the overlay shows the fight every 500 ms. In the meter's own process
// the channel's consumer is woken by each offer and none is needed.
using CaptureFlush = std::function<void()>;
inline constexpr std::size_t kFlushAfterPackets = 64;
inline constexpr std::int64_t kFlushHoldMs = 100;
inline constexpr std::int64_t kFlushLateMs = 30;

struct CaptureThreadContext {
  std::string device_name;
  std::string label;
  SharedPcapApi api;
  std::shared_ptr<std::atomic<bool>> running;
  PacketSender sender;
  // Segments that the dispatch loop would drop after the lock are left here
  // uncopied; without a detector every segment is sent.
  std::shared_ptr<const CombatPortDetector> port_detector = nullptr;
  // The capture library flags the device as loopback: its lock need not wait.
  bool loopback = false;
  CaptureFlush flush = nullptr;
};

using PcapLoader = std::function<Result<PcapApi>()>;
inline constexpr std::chrono::milliseconds kPhysicalCaptureDelay{1500};

using SharedPortDetector = std::shared_ptr<const CombatPortDetector>;

void start_capture(std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                   const PcapLoader& loader = load_wpcap,
                   std::chrono::milliseconds physical_delay = kPhysicalCaptureDelay,
                   SharedPortDetector port_detector = nullptr, CaptureFlush flush = nullptr);
void spawn_capture_thread(const CaptureDevice& device, SharedPcapApi api, PacketSender sender,
                          std::shared_ptr<std::atomic<bool>> running, SharedPortDetector port_detector = nullptr,
                          CaptureFlush flush = nullptr);
void start_physical_captures_later(std::vector<CaptureDevice> physical, SharedPcapApi api, PacketSender sender,
                                   std::shared_ptr<std::atomic<bool>> running, std::chrono::milliseconds delay,
                                   SharedPortDetector port_detector = nullptr, CaptureFlush flush = nullptr);
void capture_thread(CaptureThreadContext context);

}  // namespace quorrix
