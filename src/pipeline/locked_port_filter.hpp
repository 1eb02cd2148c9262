#pragma once
// What the dispatch loop drops once the combat port is locked, decided from a
// segment's ports and its device alone: a segment of another device than the
// one the port was locked on, or with neither port the locked one. Capture
// threads ask before they copy a packet, so unrelated traffic costs a header
// read. The device is compared once per lock, not per packet.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/combat_port_detector.hpp"

namespace quorrix {

class LockedPortFilter {
 public:
  // Without a detector nothing is dropped.
  explicit LockedPortFilter(std::shared_ptr<const CombatPortDetector> detector = nullptr);

  // True when the segment can only be dropped.
  bool drops(std::uint16_t src_port, std::uint16_t dst_port, const std::optional<std::string>& device);

 private:
  std::shared_ptr<const CombatPortDetector> detector_;
  std::uint64_t word_ = 0;           // the lock the cached answer belongs to
  std::optional<std::string> device_;  // the device it was asked for
  bool device_admitted_ = true;
};

}  // namespace quorrix
