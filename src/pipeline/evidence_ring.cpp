#include "pipeline/evidence_ring.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/clock.hpp"

namespace quorrix {

namespace {

// A heap block costs its size rounded up to 16 bytes plus the allocator's 8-byte header, at least 32.
std::uint64_t heap_block(std::size_t size) {
  if (size == 0) return 0;
  return std::max<std::uint64_t>(32, (size + 8 + 15) / 16 * 16);
}

}  // namespace

std::uint64_t evidence_entry_bytes(const EvidencePacket& packet) {
  // A label longer than the string's own room lives on the heap.
  const std::size_t label_heap = packet.label.capacity() > std::string().capacity() ? packet.label.capacity() + 1 : 0;
  return sizeof(EvidencePacket) + heap_block(label_heap) + heap_block(packet.bytes.capacity());
}

void EvidenceRing::push(std::int64_t ts_ms, std::string label, std::span<const std::uint8_t> bytes) {
  EvidencePacket packet{std::move(label), {bytes.begin(), bytes.end()}, ts_ms};
  packet.label.shrink_to_fit();
  const std::uint64_t cost = evidence_entry_bytes(packet);
  std::lock_guard lock(mutex_);
  total_bytes_ += cost;
  packets_.push_back(std::move(packet));
  // Only the front is examined: a front packet within both limits ends the eviction
  // even when later packets carry older times.
  while (!packets_.empty()) {
    const EvidencePacket& front = packets_.front();
    if (front.ts_ms >= ts_ms - kEvidenceMaxAgeMs && total_bytes_ <= max_bytes_) break;
    total_bytes_ -= evidence_entry_bytes(front);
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
