#include "platform/linux/pcap_capturer.hpp"

#include <fmt/format.h>

#include <thread>

#include "base/byte_reader.hpp"
#include "base/logger.hpp"
#include "base/system_clock.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::pcap_capturer";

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
  if (d.size() < 14) return high_nibble_4(d[0]) ? std::optional<std::size_t>(0) : std::nullopt;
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
  if (auto o = table_offset(data, link_type); o && *o < data.size() && high_nibble_4(data[*o])) return o;
  return heuristic_offset(data);
}

std::optional<CapturedPacket> parse_ipv4_tcp(std::span<const std::uint8_t> d, std::size_t o,
                                             std::string_view label) {
  const std::size_t n = d.size();
  if (o > n || n - o < 20 || !high_nibble_4(d[o]) || d[o + 9] != 6) return std::nullopt;
  const std::size_t h = 4u * (d[o] & 0x0F);
  if (n < o + h + 20) return std::nullopt;
  const std::size_t t = o + h;
  StreamReader tcp(d, t);
  const auto src_port = tcp.u16_be();
  const auto dst_port = tcp.u16_be();
  const auto seq = tcp.u32_be();
  const auto ack = tcp.u32_be();
  const auto data_offset = tcp.u8();
  const auto total_length = read_u16_be(d, o + 2);
  if (!src_port || !dst_port || !seq || !ack || !data_offset || !total_length) return std::nullopt;
  const std::size_t s = t + 4u * (*data_offset >> 4);
  const std::size_t total = *total_length;
  const std::size_t e = total < h + 20 ? n : std::min(o + total, n);
  if (e <= s) return std::nullopt;

  CapturedPacket p;
  p.payload.assign(d.begin() + static_cast<std::ptrdiff_t>(s), d.begin() + static_cast<std::ptrdiff_t>(e));
  p.device = std::string(label);
  p.src_ip = dotted(d, o + 12);
  p.dst_ip = dotted(d, o + 16);
  p.src_port = *src_port;
  p.dst_port = *dst_port;
  p.seq = *seq;
  p.ack = *ack;
  return p;
}

std::optional<CapturedPacket> parse_tcp_packet(std::span<const std::uint8_t> data, int link_type,
                                               std::string_view label) {
  auto o = ipv4_offset(data, link_type);
  if (!o) return std::nullopt;
  return parse_ipv4_tcp(data, *o, label);
}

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
    auto packet = parse_tcp_packet({data, header->caplen}, link_type, ctx.label);
    if (!packet) continue;
    packet->timestamp_ms = static_cast<std::uint64_t>(t);
    ctx.sender.try_send(std::move(*packet));
  }
  ctx.api->close(pcap);
  logging::info(kTarget, "Capture stopped on {}", ctx.label);
}

void spawn_capture_thread(const CaptureDevice& device, SharedPcapApi api, PacketSender sender,
                          std::shared_ptr<std::atomic<bool>> running) {
  CaptureThreadContext ctx{device.name, device_label(device), std::move(api), std::move(running), std::move(sender)};
  try {
    std::thread(capture_thread, std::move(ctx)).detach();
  } catch (const std::system_error& e) {
    // The other devices capture on; this one stays silent.
    logging::warn(kTarget, "Could not start capture thread for {}: {}", device_label(device), e.what());
  }
}

void start_physical_captures_later(std::vector<CaptureDevice> physical, SharedPcapApi api, PacketSender sender,
                                   std::shared_ptr<std::atomic<bool>> running, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!running->load()) return;
  for (const auto& device : physical) {
    logging::info(kTarget, "Starting capture on physical device: {}", device_label(device));
    spawn_capture_thread(device, api, sender, running);
  }
}

void start_capture(std::shared_ptr<std::atomic<bool>> running, PacketSender sender, const PcapLoader& loader,
                   std::chrono::milliseconds physical_delay) {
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
  for (const auto& device : virtuals) spawn_capture_thread(device, api, sender, running);
  if (virtuals.empty()) {
    for (const auto& device : physicals) spawn_capture_thread(device, api, sender, running);
    return;
  }
  try {
    std::thread(start_physical_captures_later, std::move(physicals), api, sender, running, physical_delay).detach();
  } catch (const std::system_error& e) {
    logging::warn(kTarget, "Could not start capture on physical devices: {}", e.what());
  }
}

}  // namespace quorrix
