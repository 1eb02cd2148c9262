#include "pipeline/evidence_ring.hpp"

#include <fmt/core.h>

#include "base/clock.hpp"

namespace quorrix {

void EvidenceRing::push(std::int64_t ts_ms, std::string label, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  total_bytes_ += bytes.size();
  packets_.push_back({std::move(label), {bytes.begin(), bytes.end()}, ts_ms});
  // Only the front is examined: a front packet within both limits ends the eviction
  // even when later packets carry older times.
  while (!packets_.empty()) {
    const EvidencePacket& front = packets_.front();
    if (front.ts_ms >= ts_ms - kEvidenceMaxAgeMs && total_bytes_ <= kEvidenceMaxBytes) break;
    total_bytes_ -= front.bytes.size();
    packets_.pop_front();
  }
}

std::vector<EvidencePacket> EvidenceRing::snapshot() const {
  std::lock_guard lock(mutex_);
  return {packets_.begin(), packets_.end()};
}

std::uint64_t EvidenceRing::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

EvidenceRing& evidence_ring() {
  static EvidenceRing ring;
  return ring;
}

std::string evidence_label(std::uint16_t src_port, std::uint16_t dst_port) {
  return fmt::format("Client:{}:{}", dst_port, src_port);
}

void push_client_packet(EvidenceRing& ring, const CapturedPacket& packet) {
  constexpr std::uint64_t kLow = 1'000'000'000'000;
  std::int64_t ts = packet.timestamp_ms - kLow < kLow ? static_cast<std::int64_t>(packet.timestamp_ms) : now_ms();
  ring.push(ts, evidence_label(packet.src_port, packet.dst_port), packet.payload);
}

void push_client_packet(const CapturedPacket& packet) { push_client_packet(evidence_ring(), packet); }

void evidence_ring_push(std::int64_t ts_ms, std::string label, std::span<const std::uint8_t> bytes) {
  evidence_ring().push(ts_ms, std::move(label), bytes);
}

std::vector<EvidencePacket> evidence_ring_snapshot() { return evidence_ring().snapshot(); }

}  // namespace quorrix
