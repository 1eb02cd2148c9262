#include "platform/linux/pcap_capturer.hpp"

#include <fmt/format.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/logger.hpp"
#include "base/system_clock.hpp"
#include "pipeline/capture_drops.hpp"
#include "pipeline/locked_port_filter.hpp"
#include "pipeline/loopback_devices.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::pcap_capturer";
// How long a read waits for the device before the thread looks at its flag again.
constexpr int kWaitMs = 100;
constexpr auto kStatsInterval = std::chrono::seconds(1);
static_assert(sizeof(bpf_insn) == sizeof(sock_filter), "the library's program is the kernel's");

// Once a port is locked the kernel passes only its segments (both directions)
// and clients' SYNs; what else it would send the thread drops anyway. Removed
// when the lock goes, while the locked port is in doubt or watched, and at once
// when a connection opens, so that other candidates are seen from their first
// segment.
class KernelFilter {
 public:
  KernelFilter(const PcapApi& api, pcap_t* handle, int link_type, std::string_view label,
               std::shared_ptr<const CombatPortDetector> detector)
      : api_(api), handle_(handle), link_type_(link_type), label_(label), detector_(std::move(detector)) {}

  // Follows the lock: called between reads.
  void follow(bool opening) {
    if (!detector_ || api_.compile == nullptr) return;
    const std::uint64_t word = detector_->lock_word();
    if (word == word_ && opening == opening_) return;
    word_ = word;
    opening_ = opening;
    const auto plain = kernel_filter_for(word, opening);
    // A lift for a connection just opened comes and goes with every connection the player's machine opens.
    const auto level = opening || quiet_ ? logging::Level::Debug : logging::Level::Info;
    if (!plain) {
      if (!filtered_) return;
      if (set("")) {
        filtered_ = false;
        quiet_ = level == logging::Level::Debug;
        logging::log(level, kTarget, "Kernel filter on {} removed", label_);
      } else {
        logging::warn(kTarget, "Could not remove the kernel filter on {}: {}", label_, handle_error(api_, handle_));
      }
      return;
    }
    // Tagged frames need the tag stepped over; a link type without tags takes the plain filter.
    if (set(fmt::format("({0}) or (vlan and ({0}))", *plain)) || set(*plain)) {
      filtered_ = true;
      logging::log(level, kTarget, "Kernel filter on {}: {}", label_, *plain);
      quiet_ = false;
    } else {
      logging::warn(kTarget, "Could not set the kernel filter on {}: {}", label_, handle_error(api_, handle_));
    }
  }

 private:
  bool set(const std::string& expression) {
    bpf_program program{};
    if (api_.compile(handle_, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) return false;
    const bool ok = attach(program);
    api_.freecode(&program);
    return ok;
  }

  // The library's own call puts a filter that takes nothing on the socket and
  // drains it before the new one goes on: the locked port's segments that come
  // meanwhile are lost (a fight's first frames, right after the lock). On
  // Ethernet frames the program the library compiled is the one the kernel
  // runs, so it is swapped in, in one step.
  bool attach(bpf_program& program) {
    const int fd = link_type_ == DLT_EN10MB && api_.fileno ? api_.fileno(handle_) : -1;
    if (fd >= 0 && program.bf_len > 0 && program.bf_len <= BPF_MAXINSNS) {
      const sock_fprog code{static_cast<unsigned short>(program.bf_len),
                            reinterpret_cast<sock_filter*>(program.bf_insns)};
      if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &code, sizeof code) == 0) return true;
    }
    return api_.setfilter(handle_, &program) == 0;
  }

  const PcapApi& api_;
  pcap_t* handle_;
  int link_type_;
  std::string_view label_;
  std::shared_ptr<const CombatPortDetector> detector_;
  std::uint64_t word_ = 0;
  bool opening_ = false;
  bool filtered_ = false;
  bool quiet_ = false;  // the filter was lifted for a connection just opened
};

// The library's drop counter and the channel's, reported about once a second,
// with the packets left out before the lock.
class DropCounter {
 public:
  DropCounter(const PcapApi& api, pcap_t* handle, std::string_view label, const PacketSender& sender)
      : api_(api), handle_(handle), label_(label), sender_(sender) {}
  void skipped(bool marker) {
    ++skipped_.packets;
    if (marker) ++skipped_.marker_packets;
  }
  void report(bool now = false) {
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - last_ < kStatsInterval) return;
    last_ = t;
    note_skipped_packets(label_, skipped_);
    skipped_ = {};
    pcap_stat stat{};
    if (api_.stats && api_.stats(handle_, &stat) == 0) drops_.kernel = std::uint64_t{stat.ps_drop} + stat.ps_ifdrop;
    // The channel may drop another record than the one offered: it counts by the dropped one's device.
    drops_.channel = sender_.dropped(label_);
    if (drops_ != reported_) {
      note_capture_drops(label_, drops_);
      reported_ = drops_;
    }
  }

 private:
  const PcapApi& api_;
  pcap_t* handle_;
  std::string_view label_;
  const PacketSender& sender_;
  CaptureDrops drops_, reported_;
  SkippedPackets skipped_;
  std::chrono::steady_clock::time_point last_{};
};

// The library's own read timeout is not kept on an idle Linux device (a read
// waited there for over a minute), so the thread waits on the handle itself.
// Without the calls for it the library's timeout has to do.
bool wait_for_packets(int fd, int timeout_ms) {
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) >= 0 || errno == EINTR;
}

// When the capture helper's batch goes on: at the first read or wait after its
// first packet has waited kFlushHoldMs, or after a run of packets. While packets
// come, the device's own blocks wake the thread (every few tens of ms) and a
// batch costs no wake of its own: a device with packets every few ms costs the
// helper and the meter a wake per batch, not one per packet. A wait ends by
// kFlushLateMs after the hold at the latest, so a batch waits no longer than that.
class Flusher {
 public:
  explicit Flusher(CaptureFlush flush) : flush_(std::move(flush)) {}
  void offered(std::int64_t now_ms) {
    if (!flush_) return;
    if (waiting_++ == 0) first_ms_ = now_ms;
    if (waiting_ >= kFlushAfterPackets) now();
  }
  // Between reads.
  void due(std::int64_t now_ms) {
    if (waiting_ > 0 && (now_ms - first_ms_ >= kFlushHoldMs || now_ms < first_ms_)) now();
  }
  // How long the next wait may be, once a due batch went.
  int wait_ms(std::int64_t now_ms) {
    due(now_ms);
    if (waiting_ == 0) return kWaitMs;
    return static_cast<int>(std::clamp<std::int64_t>(first_ms_ + kFlushHoldMs + kFlushLateMs - now_ms, 1, kWaitMs));
  }
  void now() {
    if (waiting_ == 0) return;
    waiting_ = 0;
    flush_();
  }

 private:
  CaptureFlush flush_;
  std::size_t waiting_ = 0;
  std::int64_t first_ms_ = 0;
};

int selectable_fd(const PcapApi& api, pcap_t* handle, std::string_view label) {
  if (api.setnonblock == nullptr) return -1;
  std::array<char, PCAP_ERRBUF_SIZE> errbuf{};
  if (api.setnonblock(handle, 1, errbuf.data()) != 0) {
    logging::warn(kTarget, "Capture on {} reads blocking: {}", label, errbuf.data());
    return -1;
  }
  return api.get_selectable_fd(handle);
}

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
  const PcapApi& api = *ctx.api;
  const int link_type = api.datalink(pcap);
  LockedPortFilter locked_filter(ctx.port_detector);
  KernelFilter kernel_filter(api, pcap, link_type, ctx.label, ctx.port_detector);
  DropCounter drops(api, pcap, ctx.label, ctx.sender);
  Flusher flusher(std::move(ctx.flush));
  const std::optional<std::string> device = ctx.label;
  if (ctx.loopback) note_loopback_device(ctx.label);
  const int fd = selectable_fd(api, pcap, ctx.label);
  logging::info(kTarget, "Capture active on {} (link type {})", ctx.label, link_type);
  while (ctx.running->load()) {
    kernel_filter.follow(locked_filter.opening(system_time_ms()));
    drops.report();
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int rc = api.next_ex(pcap, &header, &data);
    if (rc == 0) {
      if (!wait_for_packets(fd, flusher.wait_ms(system_time_ms()))) {
        logging::warn(kTarget, "Capture error on {} (poll: {})", ctx.label, std::strerror(errno));
        break;
      }
      continue;
    }
    if (rc == -2) break;
    if (rc != 1) {
      logging::warn(kTarget, "Capture error on {} (ret={})", ctx.label, rc);
      break;
    }
    if (header == nullptr || data == nullptr) continue;
    const std::int64_t wall = system_time_ms();
    flusher.due(wall);
    const std::int64_t t = packet_time_ms(header->ts.tv_sec, header->ts.tv_usec, wall);
    const std::span<const std::uint8_t> frame(data, header->caplen);
    const auto segment = view_tcp_packet(frame, link_type);
    if (!segment || locked_filter.drops(segment->src_port, segment->dst_port, device, segment->opens, wall)) continue;
    if (segment->opens && ctx.port_detector) locked_filter.opened(connection_of(frame, *segment), wall);
    // A segment that closes its connection without a payload is let through: the loop forgets what it kept.
    if (ctx.port_detector && locked_filter.candidates_only() && !segment->payload.empty()) {
      bool marker = false;
      if (locked_filter.drops_before_lock(segment->payload, device, connection_of(frame, *segment), marker)) {
        drops.skipped(marker);
        continue;
      }
    }
    CapturedPacket packet = captured_packet(frame, *segment, ctx.label);
    packet.timestamp_ms = static_cast<std::uint64_t>(t);
    (void)ctx.sender.try_send(std::move(packet));
    flusher.offered(wall);
  }
  flusher.now();
  drops.report(true);
  say_capture_drops_at_end();
  api.close(pcap);
  logging::info(kTarget, "Capture stopped on {}", ctx.label);
}

void spawn_capture_thread(const CaptureDevice& device, SharedPcapApi api, PacketSender sender,
                          std::shared_ptr<std::atomic<bool>> running, SharedPortDetector port_detector,
                          CaptureFlush flush) {
  CaptureThreadContext ctx{device.name,       device_label(device),     std::move(api),  std::move(running),
                           std::move(sender), std::move(port_detector), device.loopback, std::move(flush)};
  try {
    std::thread(capture_thread, std::move(ctx)).detach();
  } catch (const std::system_error& e) {
    // The other devices capture on; this one stays silent.
    logging::warn(kTarget, "Could not start capture thread for {}: {}", device_label(device), e.what());
  }
}

void start_physical_captures_later(std::vector<CaptureDevice> physical, SharedPcapApi api, PacketSender sender,
                                   std::shared_ptr<std::atomic<bool>> running, std::chrono::milliseconds delay,
                                   SharedPortDetector port_detector, CaptureFlush flush) {
  std::this_thread::sleep_for(delay);
  if (!running->load()) return;
  for (const auto& device : physical) {
    logging::info(kTarget, "Starting capture on physical device: {}", device_label(device));
    spawn_capture_thread(device, api, sender, running, port_detector, flush);
  }
}

void start_capture(std::shared_ptr<std::atomic<bool>> running, PacketSender sender, const PcapLoader& loader,
                   std::chrono::milliseconds physical_delay, SharedPortDetector port_detector, CaptureFlush flush) {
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
  for (const auto& device : virtuals) spawn_capture_thread(device, api, sender, running, port_detector, flush);
  if (virtuals.empty()) {
    for (const auto& device : physicals) spawn_capture_thread(device, api, sender, running, port_detector, flush);
    return;
  }
  try {
    std::thread(start_physical_captures_later, std::move(physicals), api, sender, running, physical_delay,
                port_detector, flush)
        .detach();
  } catch (const std::system_error& e) {
    logging::warn(kTarget, "Could not start capture on physical devices: {}", e.what());
  }
}

}  // namespace quorrix
