#include "pipeline/capture_drops.hpp"

#include <algorithm>
#include <mutex>

namespace quorrix {
namespace {

struct Noted {
  std::mutex mutex;
  std::vector<std::pair<std::string, CaptureDrops>> devices;  // a machine has a few
  std::uint64_t mark = 0;
  std::vector<std::pair<std::string, SkippedPackets>> skipped;
};

// Never destroyed: capture threads may still report while the process exits.
Noted& noted() {
  static Noted* n = new Noted;
  return *n;
}

std::uint64_t sum(const Noted& n) {
  std::uint64_t total = 0;
  for (const auto& [name, drops] : n.devices) total += drops.total();
  return total;
}

}  // namespace

void note_capture_drops(std::string_view device, CaptureDrops totals) {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  auto it = std::find_if(n.devices.begin(), n.devices.end(), [&](const auto& e) { return e.first == device; });
  if (it == n.devices.end()) {
    n.devices.emplace_back(std::string(device), totals);
  } else {
    it->second = totals;
  }
}

std::vector<std::pair<std::string, CaptureDrops>> capture_drops() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  return n.devices;
}

std::uint64_t capture_drops_since_mark() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  const std::uint64_t total = sum(n);
  return total >= n.mark ? total - n.mark : total;
}

void mark_capture_drops() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  n.mark = sum(n);
}

void forget_capture_drops() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  n.devices.clear();
  n.mark = 0;
  n.skipped.clear();
}

void note_skipped_packets(std::string_view device, SkippedPackets skipped) {
  if (skipped.packets == 0) return;
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  auto it = std::find_if(n.skipped.begin(), n.skipped.end(), [&](const auto& e) { return e.first == device; });
  if (it == n.skipped.end()) it = n.skipped.insert(n.skipped.end(), {std::string(device), SkippedPackets{}});
  it->second.packets += skipped.packets;
  it->second.marker_packets += skipped.marker_packets;
}

std::vector<std::pair<std::string, SkippedPackets>> take_skipped_packets() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  std::vector<std::pair<std::string, SkippedPackets>> out;
  out.swap(n.skipped);
  return out;
}

}  // namespace quorrix
