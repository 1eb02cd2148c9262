// On Linux "elevated" means the process may capture packets: effective uid 0, or
// CAP_NET_RAW in its effective capability set.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "common/clock.hpp"

namespace quorrix {

bool is_process_elevated() {
  if (geteuid() == 0) return true;
  std::ifstream status("/proc/self/status");
  std::string line;
  constexpr std::uint64_t kCapNetRaw = 13;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    try {
      std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> kCapNetRaw) & 1u;
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace quorrix
