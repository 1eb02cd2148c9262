/*
 * Loads libpcap at run time and wraps what the program needs of it: listing capture devices,
 * opening live or recorded captures, and sorting devices into virtual and physical ones.
 * load_wpcap fills a PcapApi with function pointers, and the other calls go through that object,
 * which must outlive the handles opened with it because its destructor unloads the library. A
 * missing required function fails the load, while optional ones are tested for null before use; so
 * open_live chooses between pcap_create and pcap_open_live. Failures come back as an Err with the
 * library's own text.
 */
#include "platform/linux/pcap.hpp"

#include "base/text.hpp"
#include "base/text_fold.hpp"
#include "pipeline/device_text.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace quorrix {
namespace {

// Bytes kept of a packet at most; a longer one arrives cut off.
constexpr int kSnapLength = 65535;
// The kernel hands over a block of packets when it is full or this old: a
// connection's first segment (a reconnect, a zone change) is seen this late at
// most, and until then the locked port's kernel filter keeps the segments after it out.
constexpr int kReadTimeoutMs = 30;
constexpr std::size_t kErrorBufferSize = 256;
// libpcap is given no buffer length and may write up to PCAP_ERRBUF_SIZE bytes.
static_assert(kErrorBufferSize >= PCAP_ERRBUF_SIZE);

// C strings of the library as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(const char* text) {
  // A device without a description has a null pointer there; the empty string it becomes makes
  // device_label fall back to the name.
  if (text == nullptr) return {};
  return quorrix::lossy_utf8(text);
}


std::string program_path() {
  std::array<char, PATH_MAX> buf{};
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "the program";
  // readlink writes no terminating NUL, so the length comes from its result.
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string dl_error() {
  // Reading the error also clears it, so this is called once for each failure.
  const char* e = dlerror();
  return e ? e : "unknown error";
}

template <class F> bool lookup(void* handle, const char* name, F& out, std::string& error) {
  // Drops an older error, so that the text below belongs to this lookup.
  dlerror();
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    error = fmt::format("{}: {}", name, dl_error());
    return false;
  }
  // Written only on success: after a failed lookup the pointer keeps the value it had.
  out = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

// The assignment reads handle before it writes it, so handle must start out null.
PcapApi::PcapApi(PcapApi&& other) noexcept { *this = std::move(other); }

PcapApi& PcapApi::operator=(PcapApi&& other) noexcept {
  if (this == &other) return *this;
  if (handle) dlclose(handle);
  // A function pointer added to PcapApi must be copied here too, or it is lost when a loaded api
  // is moved to its caller.
  findalldevs = other.findalldevs;
  freealldevs = other.freealldevs;
  open_live = other.open_live;
  close = other.close;
  next_ex = other.next_ex;
  datalink = other.datalink;
  open_offline = other.open_offline;
  geterr = other.geterr;
  create = other.create;
  set_snaplen = other.set_snaplen;
  set_timeout = other.set_timeout;
  set_buffer_size = other.set_buffer_size;
  activate = other.activate;
  compile = other.compile;
  setfilter = other.setfilter;
  freecode = other.freecode;
  stats = other.stats;
  setnonblock = other.setnonblock;
  get_selectable_fd = other.get_selectable_fd;
  fileno = other.fileno;
  handle = other.handle;
  // Leaves one owner, so the library is closed once for this load.
  other.handle = nullptr;
  return *this;
}

PcapApi::~PcapApi() {
  if (handle) dlclose(handle);
}

std::string device_label(const CaptureDevice& device) {
  return device.description.empty() ? device.name : device.description;
}

Result<PcapApi> load_wpcap() { return load_wpcap_from(pcap_library_names()); }

Result<PcapApi> load_wpcap_from(const std::vector<std::string>& names) {
  std::vector<std::string> failures;
  void* handle = nullptr;
  for (const auto& name : names) {
    // The first name that loads wins. RTLD_NOW makes unresolved symbols fail here rather than at a
    // later call, and RTLD_LOCAL keeps the library's symbols out of other libraries' lookups.
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    failures.push_back(fmt::format("{}: {}", name, dl_error()));
  }
  if (handle == nullptr) {
    return Err(fmt::format(
        "Failed to load {}. libpcap is not installed: install the Debian package libpcap0.8 "
        "(sudo apt install libpcap0.8)\nError: {}",
        fmt::join(names, " or "), fmt::join(failures, "; ")));
  }
  PcapApi api;
  api.handle = handle;  // unloaded by api's destructor on every failure below
  std::string error;
  // The chain stops at the first missing function, so the error names just that one.
  if (!lookup(handle, "pcap_findalldevs", api.findalldevs, error) ||
      !lookup(handle, "pcap_freealldevs", api.freealldevs, error) ||
      !lookup(handle, "pcap_open_live", api.open_live, error) ||
      !lookup(handle, "pcap_close", api.close, error) ||
      !lookup(handle, "pcap_next_ex", api.next_ex, error) ||
      !lookup(handle, "pcap_datalink", api.datalink, error)) {
    return Err(error);
  }
  std::string ignored;
  lookup(handle, "pcap_open_offline", api.open_offline, ignored);
  lookup(handle, "pcap_geterr", api.geterr, ignored);
  // Each pair or group is used together or not at all.
  if (!lookup(handle, "pcap_create", api.create, ignored) || !lookup(handle, "pcap_set_snaplen", api.set_snaplen, ignored) ||
      !lookup(handle, "pcap_set_timeout", api.set_timeout, ignored) ||
      !lookup(handle, "pcap_set_buffer_size", api.set_buffer_size, ignored) ||
      !lookup(handle, "pcap_activate", api.activate, ignored)) {
    // A null create stands for the whole group, whose other pointers may still be set: without
    // pcap_set_buffer_size, for example, open_live goes back to pcap_open_live. Test create, not
    // the others.
    api.create = nullptr;
  }
  if (!lookup(handle, "pcap_compile", api.compile, ignored) || !lookup(handle, "pcap_setfilter", api.setfilter, ignored) ||
      !lookup(handle, "pcap_freecode", api.freecode, ignored)) {
    // Marks all three filter functions as absent, as create does for its group.
    api.compile = nullptr;
  }
  lookup(handle, "pcap_stats", api.stats, ignored);
  lookup(handle, "pcap_fileno", api.fileno, ignored);
  if (!lookup(handle, "pcap_setnonblock", api.setnonblock, ignored) ||
      !lookup(handle, "pcap_get_selectable_fd", api.get_selectable_fd, ignored)) {
    // Again the first pointer speaks for the pair.
    api.setnonblock = nullptr;
  }
  return api;
}

Result<std::vector<CaptureDevice>> find_all_devices(const PcapApi& api) {
  std::array<char, kErrorBufferSize> errbuf{};
  pcap_if_t* list = nullptr;
  int rc = api.findalldevs(&list, errbuf.data());
  errbuf.back() = '\0';
  // Finding no device counts as a failure even with rc 0, so a successful result holds at least
  // one.
  if (rc != 0 || list == nullptr) {
    if (list) api.freealldevs(list);
    return Err(fmt::format("pcap_findalldevs failed: {}", errbuf.data()));
  }
  std::vector<CaptureDevice> devices;
  for (pcap_if_t* d = list; d != nullptr; d = d->next) {
    devices.push_back({lossy_utf8(d->name), lossy_utf8(d->description), d->addresses != nullptr,
                       (d->flags & PCAP_IF_LOOPBACK) != 0});
  }
  // The names and descriptions were copied into strings above; d's pointers end here.
  api.freealldevs(list);
  return devices;
}

std::string handle_error(const PcapApi& api, pcap_t* handle) {
  return api.geterr ? lossy_utf8(api.geterr(handle)) : std::string("unknown error");
}

namespace {

// pcap_create and pcap_activate: open_live's settings and a buffer of our size.
// A failure is said in errbuf, as open_live says it.
pcap_t* create_and_activate(const PcapApi& api, const std::string& device_name, char* errbuf) {
  pcap_t* handle = api.create(device_name.c_str(), errbuf);
  if (handle == nullptr) return nullptr;
  // The settings must come before pcap_activate: an active handle refuses them.
  api.set_snaplen(handle, kSnapLength);
  api.set_timeout(handle, kReadTimeoutMs);
  api.set_buffer_size(handle, kCaptureBufferBytes);
  const int rc = api.activate(handle);
  if (rc >= 0) return handle;  // above 0 a warning only
  // Taken before the handle is closed, since the text lives inside it.
  std::string text = handle_error(api, handle);
  if (text.empty()) text = fmt::format("pcap_activate returned {}", rc);
  // open_live looks for "not permitted" to add its hint about the capability, so the words are
  // supplied when the library's text lacks them.
  if (rc == PCAP_ERROR_PERM_DENIED && text.find("not permitted") == std::string::npos) text += " (Operation not permitted)";
  // Cuts a long text to 255 bytes and the NUL.
  std::snprintf(errbuf, kErrorBufferSize, "%s", text.c_str());
  api.close(handle);
  return nullptr;
}

}  // namespace

// The caller owns the returned handle and closes it with api.close while api is still loaded.
Result<pcap_t*> open_live(const PcapApi& api, const std::string& device_name) {
  // c_str() would end at the NUL and open another device: "eth0", NUL, "x" would open eth0. The
  // error gives position 4 for it.
  if (device_name.find('\0') != std::string::npos) {
    return Err(fmt::format("Invalid device name: NUL byte at position {}", device_name.find('\0')));
  }
  std::array<char, kErrorBufferSize> errbuf{};
  // The 0 leaves promiscuous mode off, which is also the default after pcap_create, so both ways
  // see the same traffic.
  pcap_t* handle = api.create ? create_and_activate(api, device_name, errbuf.data())
                              : api.open_live(device_name.c_str(), kSnapLength, 0, kReadTimeoutMs, errbuf.data());
  errbuf.back() = '\0';
  if (handle == nullptr) {
    std::string text = errbuf.data();
    // Without the capture capability libpcap says "Operation not permitted"; say which one.
    if (text.find("not permitted") != std::string::npos) {
      text += fmt::format(" ({} lacks the capture capability cap_net_raw)", program_path());
    }
    return Err(fmt::format("pcap_open_live failed: {}", text));
  }
  return handle;
}

Result<pcap_t*> open_offline(const PcapApi& api, const std::string& path) {
  // An optional function: the library loads without it, and only recorded captures are then
  // unavailable.
  if (api.open_offline == nullptr) return Err("pcap_open_offline: not found in the capture library");
  std::array<char, kErrorBufferSize> errbuf{};
  pcap_t* handle = api.open_offline(path.c_str(), errbuf.data());
  errbuf.back() = '\0';
  if (handle == nullptr) return Err(fmt::format("pcap_open_offline failed: {}", errbuf.data()));
  return handle;
}

bool is_virtual_adapter(const CaptureDevice& device) {
  if (device.loopback || names_loopback(device.name)) return true;
  // The words below are in lower case, so the label is folded first. It is the description where
  // there is one; the device name is searched for them only without it.
  const std::string label = lower_unicode(device_label(device));
  if (names_loopback(label)) return true;
  for (const char* word : {"tap-windows", "tap", "wintun", "wireguard"}) {
    if (label.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<CaptureDevice> devices_with_addresses(std::vector<CaptureDevice> devices) {
  // The order of the remaining devices is kept.
  std::erase_if(devices, [](const CaptureDevice& d) { return !d.has_addresses; });
  return devices;
}

std::vector<CaptureDevice> virtual_devices(const std::vector<CaptureDevice>& devices) {
  std::vector<CaptureDevice> out;
  for (const auto& d : devices)
    if (is_virtual_adapter(d)) out.push_back(d);
  return out;
}

// The complement of virtual_devices: a device lands in exactly one of the two lists, in its
// original order.
std::vector<CaptureDevice> physical_devices(const std::vector<CaptureDevice>& devices) {
  std::vector<CaptureDevice> out;
  for (const auto& d : devices)
    if (!is_virtual_adapter(d)) out.push_back(d);
  return out;
}

Result<std::vector<std::string>> list_capture_devices() {
  // Loads the library for this call alone; the labels are copies and stay valid after api unloads
  // it.
  PcapApi api = QX_TRY(load_wpcap());
  std::vector<CaptureDevice> devices = QX_TRY(find_all_devices(api));
  std::vector<std::string> labels;
  for (const auto& d : devices)
    if (d.has_addresses) labels.push_back(device_label(d));
  return labels;
}

}  // namespace quorrix
