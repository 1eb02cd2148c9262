/*
 * Payload bytes join at the back and decoded ones leave from the front, so an incomplete frame
 * waits at offset 0 for its remaining bytes.
 */
#include "decode/packet_accumulator.hpp"

#include "base/logger.hpp"

namespace quorrix {

void PacketAccumulator::append(Bytes bytes) {
  // Tested before the append; a buffer of exactly kLimit bytes is kept.
  if (buffer_.size() > kLimit) {
    logging::error("quorrix_dps_meter_lib::capture::packet_accumulator",
                   "PacketAccumulator buffer exceeded limit, resetting");
    buffer_.clear();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void PacketAccumulator::remove_prefix(std::size_t n) {
  if (n >= buffer_.size()) {
    buffer_.clear();
    return;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace quorrix
