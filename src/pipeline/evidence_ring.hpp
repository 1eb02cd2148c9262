#pragma once
// The process-wide memory of recent accepted client payloads that evidence slices
// are cut from. Old payloads fall out by age (measured from the newest push) and by
// the memory they hold (entry, label and bytes, not the payload bytes alone: a
// flood of tiny payloads costs far more than their length); nothing else ever
// removes them.
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/types.hpp"

namespace quorrix {

struct EvidencePacket {
  std::string label;  // "Client:{dst_port}:{src_port}"
  std::vector<std::uint8_t> bytes;
  std::int64_t ts_ms = 0;
};

inline constexpr std::int64_t kEvidenceMaxAgeMs = 3'975'000;
inline constexpr std::uint64_t kEvidenceMaxBytes = 100'663'296;

// What one entry holds in memory, allocator overhead included.
std::uint64_t evidence_entry_bytes(const EvidencePacket& packet);

class EvidenceRing {
 public:
  explicit EvidenceRing(std::uint64_t max_bytes = kEvidenceMaxBytes) : max_bytes_(max_bytes) {}
  void push(std::int64_t ts_ms, std::string label, std::span<const std::uint8_t> bytes);
  std::vector<EvidencePacket> snapshot() const;
  // The memory the entries hold, as evidence_entry_bytes counts it.
  std::uint64_t total_bytes() const;

 private:
  const std::uint64_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<EvidencePacket> packets_;
  std::uint64_t total_bytes_ = 0;
};

// The one ring of the process.
EvidenceRing& evidence_ring();

// The label the ring and the raw packet log give a payload: destination port first.
std::string evidence_label(std::uint16_t src_port, std::uint16_t dst_port);

void push_client_packet(EvidenceRing& ring, const CapturedPacket& packet);
void push_client_packet(const CapturedPacket& packet);
void evidence_ring_push(std::int64_t ts_ms, std::string label, std::span<const std::uint8_t> bytes);
std::vector<EvidencePacket> evidence_ring_snapshot();

}  // namespace quorrix
