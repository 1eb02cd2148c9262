// On Linux "elevated" means the process may capture packets: effective uid 0, or
// CAP_NET_RAW in its effective capability set.
#include "base/elevation.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "base/clock.hpp"

namespace quorrix {
namespace platform::os {

bool status_has_cap_net_raw(std::string_view status) {
  constexpr std::uint64_t kCapNetRaw = 13;
  std::size_t pos = 0;
  while (pos < status.size()) {
    std::size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(pos, end - pos);
    // On a last line without a newline this becomes size + 1, which still ends the loop.
    pos = end + 1;
    if (!line.starts_with("CapEff:")) continue;
    line.remove_prefix(7);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t mask = 0;
    // The mask is hexadecimal text without a 0x prefix, so the base is given explicitly. A value
    // of 0000000000002000 has bit 13 set and gives true; 0000000000001000 has only bit 12 and
    // gives false.
    auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), mask, 16);
    // A value with no leading hex digit, or one too large for 64 bits, counts as not having the
    // capability.
    if (ec != std::errc() || rest == line.data()) return false;
    return (mask >> kCapNetRaw) & 1u;
  }
  return false;
}

}  // namespace platform::os

bool is_process_elevated() {
  // Root is answered without reading /proc.
  if (::geteuid() == 0) return true;
  std::ifstream in("/proc/self/status");
  if (!in) return false;
  std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::os::status_has_cap_net_raw(status);
}

}  // namespace quorrix
