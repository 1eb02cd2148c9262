#include "platform/linux/pcap_capturer.hpp"

#include <fmt/format.h>

#include <thread>

#include "base/logger.hpp"
#include "base/system_clock.hpp"
#include "pipeline/locked_port_filter.hpp"
#include "pipeline/loopback_devices.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::pcap_capturer";

}  // namespace

std::int64_t packet_time_ms(std::int64_t seconds, std::int64_t microseconds, std::int64_t system_now_ms) {
  if (seconds < 0 || seconds > 2'000'000'000 || microseconds < -1'000'000'000 || microseconds > 1'000'000'000) {
    return system_now_ms;
  }
  const std::int64_t t = seconds * 1000 + microseconds / 1000;
  if (t < 1'000'000'000'001 || t > 1'999'999'999'999) return system_now_ms;
  return t;
}

void capture_thread(CaptureThreadContext ctx) {
  auto handle = open_live(*ctx.api, ctx.device_name);
  if (!handle) {
    logging::warn(kTarget, "Failed to open capture on {}: {}", ctx.label, handle.error());
    return;
  }
  pcap_t* pcap = *handle;
  const int link_type = ctx.api->datalink(pcap);
  LockedPortFilter locked_filter(ctx.port_detector);
  const std::optional<std::string> device = ctx.label;
  if (ctx.loopback) note_loopback_device(ctx.label);
  logging::info(kTarget, "Capture active on {} (link type {})", ctx.label, link_type);
  while (ctx.running->load()) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int rc = ctx.api->next_ex(pcap, &header, &data);
    if (rc == 0) continue;
    if (rc == -2) break;
    if (rc != 1) {
      logging::warn(kTarget, "Capture error on {} (ret={})", ctx.label, rc);
      break;
    }
    if (header == nullptr || data == nullptr) continue;
    const std::int64_t t = packet_time_ms(header->ts.tv_sec, header->ts.tv_usec, system_time_ms());
    const std::span<const std::uint8_t> frame(data, header->caplen);
    const auto segment = view_tcp_packet(frame, link_type);
    if (!segment || locked_filter.drops(segment->src_port, segment->dst_port, device)) continue;
    CapturedPacket packet = captured_packet(frame, *segment, ctx.label);
    packet.timestamp_ms = static_cast<std::uint64_t>(t);
    ctx.sender.try_send(std::move(packet));
  }
  ctx.api->close(pcap);
  logging::info(kTarget, "Capture stopped on {}", ctx.label);
}

void spawn_capture_thread(const CaptureDevice& device, SharedPcapApi api, PacketSender sender,
                          std::shared_ptr<std::atomic<bool>> running, SharedPortDetector port_detector) {
  CaptureThreadContext ctx{device.name,       device_label(device),     std::move(api), std::move(running),
                           std::move(sender), std::move(port_detector), device.loopback};
  try {
    std::thread(capture_thread, std::move(ctx)).detach();
  } catch (const std::system_error& e) {
    // The other devices capture on; this one stays silent.
    logging::warn(kTarget, "Could not start capture thread for {}: {}", device_label(device), e.what());
  }
}

void start_physical_captures_later(std::vector<CaptureDevice> physical, SharedPcapApi api, PacketSender sender,
                                   std::shared_ptr<std::atomic<bool>> running, std::chrono::milliseconds delay,
                                   SharedPortDetector port_detector) {
  std::this_thread::sleep_for(delay);
  if (!running->load()) return;
  for (const auto& device : physical) {
    logging::info(kTarget, "Starting capture on physical device: {}", device_label(device));
    spawn_capture_thread(device, api, sender, running, port_detector);
  }
}

void start_capture(std::shared_ptr<std::atomic<bool>> running, PacketSender sender, const PcapLoader& loader,
                   std::chrono::milliseconds physical_delay, SharedPortDetector port_detector) {
  if (running->exchange(true)) return;
  auto loaded = loader();
  if (!loaded) {
    logging::error(kTarget, "{}", loaded.error());
    running->store(false);
    return;
  }
  SharedPcapApi api = std::make_shared<const PcapApi>(std::move(*loaded));
  auto listed = find_all_devices(*api);
  if (!listed) {
    logging::error(kTarget, "Failed to list devices: {}", listed.error());
    running->store(false);
    return;
  }
  std::vector<CaptureDevice> devices = devices_with_addresses(std::move(*listed));
  if (devices.empty()) {
    logging::error(kTarget, "No capture devices found with addresses");
    running->store(false);
    return;
  }
  logging::info(kTarget, "Found {} capture devices", devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    logging::info(kTarget, "  [{}] {} (loopback={}, addresses={})", i, device_label(devices[i]),
                  devices[i].loopback, devices[i].has_addresses);
  }
  auto virtuals = virtual_devices(devices);
  auto physicals = physical_devices(devices);
  for (const auto& device : virtuals) spawn_capture_thread(device, api, sender, running, port_detector);
  if (virtuals.empty()) {
    for (const auto& device : physicals) spawn_capture_thread(device, api, sender, running, port_detector);
    return;
  }
  try {
    std::thread(start_physical_captures_later, std::move(physicals), api, sender, running, physical_delay,
                port_detector)
        .detach();
  } catch (const std::system_error& e) {
    logging::warn(kTarget, "Could not start capture on physical devices: {}", e.what());
  }
}

}  // namespace quorrix
