#pragma once
// The capture library, loaded at run time so that the program starts and runs
// (with capture off) where libpcap is missing or capture is not permitted.
#include <pcap/pcap.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quorrix {

// The loaded library: the six functions capture needs, looked up by name, then
// the library handle. Dropping it unloads the library. Tests fill the function
// addresses with fakes and leave the handle empty.
struct PcapApi {
  int (*findalldevs)(pcap_if_t**, char*) = nullptr;
  void (*freealldevs)(pcap_if_t*) = nullptr;
  pcap_t* (*open_live)(const char*, int, int, int, char*) = nullptr;
  void (*close)(pcap_t*) = nullptr;
  int (*next_ex)(pcap_t*, pcap_pkthdr**, const u_char**) = nullptr;
  int (*datalink)(pcap_t*) = nullptr;
  // Only the packet-file replay of the developer tool uses it; absent is no failure.
  pcap_t* (*open_offline)(const char*, char*) = nullptr;
  // The library's text of the last error on a handle; absent is no failure.
  char* (*geterr)(pcap_t*) = nullptr;
  // Opening with a buffer of our size, the kernel filter, the drop counters and
  // waiting on the handle ourselves: each absent one only leaves its feature out.
  pcap_t* (*create)(const char*, char*) = nullptr;
  int (*set_snaplen)(pcap_t*, int) = nullptr;
  int (*set_timeout)(pcap_t*, int) = nullptr;
  int (*set_buffer_size)(pcap_t*, int) = nullptr;
  int (*activate)(pcap_t*) = nullptr;
  int (*compile)(pcap_t*, bpf_program*, const char*, int, bpf_u_int32) = nullptr;
  int (*setfilter)(pcap_t*, bpf_program*) = nullptr;
  void (*freecode)(bpf_program*) = nullptr;
  int (*stats)(pcap_t*, pcap_stat*) = nullptr;
  int (*setnonblock)(pcap_t*, int, char*) = nullptr;
  int (*get_selectable_fd)(pcap_t*) = nullptr;
  // The handle's socket, for swapping its kernel filter in one step; absent is no failure.
  int (*fileno)(pcap_t*) = nullptr;
  void* handle = nullptr;

  PcapApi() = default;
  PcapApi(const PcapApi&) = delete;
  PcapApi& operator=(const PcapApi&) = delete;
  PcapApi(PcapApi&& other) noexcept;
  PcapApi& operator=(PcapApi&& other) noexcept;
  ~PcapApi();
};
using SharedPcapApi = std::shared_ptr<const PcapApi>;

struct CaptureDevice {
  std::string name;
  std::string description;
  bool has_addresses = false;
  bool loopback = false;
};

// The device's identity everywhere: its description, or its name when that is empty.
std::string device_label(const CaptureDevice& device);

inline const std::vector<std::string>& pcap_library_names() {
  static const std::vector<std::string> names = {"libpcap.so.0.8", "libpcap.so.1"};
  return names;
}

Result<PcapApi> load_wpcap();
Result<PcapApi> load_wpcap_from(const std::vector<std::string>& names);
Result<std::vector<CaptureDevice>> find_all_devices(const PcapApi& api);
// The kernel's buffer for one handle: a burst of other traffic (a download beside
// the game) must not overflow it before the capture thread reads it.
inline constexpr int kCaptureBufferBytes = 32 << 20;
// Opens with kCaptureBufferBytes where the library lets it set the size.
Result<pcap_t*> open_live(const PcapApi& api, const std::string& device_name);
// The text of the library's last error on the handle.
std::string handle_error(const PcapApi& api, pcap_t* handle);
Result<pcap_t*> open_offline(const PcapApi& api, const std::string& path);

bool is_virtual_adapter(const CaptureDevice& device);
std::vector<CaptureDevice> devices_with_addresses(std::vector<CaptureDevice> devices);
std::vector<CaptureDevice> virtual_devices(const std::vector<CaptureDevice>& devices);
std::vector<CaptureDevice> physical_devices(const std::vector<CaptureDevice>& devices);

// Labels of the devices that have addresses; loads and unloads the library anew.
Result<std::vector<std::string>> list_capture_devices();

}  // namespace quorrix
