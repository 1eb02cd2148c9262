#include "pipeline/candidate_gates.hpp"

#include <cstring>

#include "base/byte_reader.hpp"
#include "base/logger.hpp"
#include "pipeline/device_text.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::combat::capture_dispatcher";

}  // namespace

bool has_game_marker(std::span<const std::uint8_t> payload) {
  // Find each 0x36 with memchr (fast over unrelated traffic), then look behind it.
  const std::uint8_t* begin = payload.data();
  const std::uint8_t* end = begin + payload.size();
  if (payload.size() < 3) return false;
  const std::uint8_t* p = begin + 2;
  while (p < end) {
    const void* hit = std::memchr(p, 0x36, static_cast<std::size_t>(end - p));
    if (hit == nullptr) return false;
    p = static_cast<const std::uint8_t*>(hit);
    if (p[-1] == 0x00 && (p[-2] == 0x0E || p[-2] == 0x06)) return true;
    ++p;
  }
  return false;
}

bool looks_like_tls_head(std::span<const std::uint8_t> payload) {
  return payload.size() >= 3 && payload[0] >= 20 && payload[0] <= 23 && payload[1] == 3 && payload[2] <= 4;
}

bool check_tls_connection(std::unordered_set<ConnectionKey, ConnectionKeyHash>& seen,
                          std::unordered_set<ConnectionKey, ConnectionKeyHash>& tls, const CapturedPacket& packet) {
  const ConnectionKey key = ConnectionKey::of(packet);
  const auto& b = packet.payload;
  if (seen.insert(key).second && b.size() >= 5) {
    const unsigned length = *read_u16_be(b, 3);  // inside the five bytes tested above
    if ((b[0] & 0xFC) == 0x14 && b[1] == 3 && b[2] <= 4 && length >= 1 && length <= 16'640) {
      logging::info(kTarget, "Connection {} -> {} carries TLS: not the game, left out", packet.src_port,
                    packet.dst_port);
      tls.insert(key);
    }
  }
  return !tls.contains(key);
}

bool CandidateGates::on_device(const std::optional<std::string>& manual_device,
                               const std::optional<std::string>& device) {
  return !manual_device || eq_trimmed_ignore_case(*manual_device, device);
}

bool CandidateGates::admits(const CapturedPacket& packet, bool known, bool let_in,
                            const std::optional<std::string>& manual_device) {
  if (!on_device(manual_device, packet.device) || !let_in) return false;
  const std::span<const std::uint8_t> payload = packet.payload;
  return known || (payload.size() >= 3 && !looks_like_tls_head(payload) && has_game_marker(payload));
}

void CandidateGates::forget(ConnectionKey key) {
  seen_.erase(key);
  tls_.erase(key);
}

void CandidateGates::bound(const std::function<bool(const ConnectionKey&)>& has_stream) {
  if (tls_.size() > max_tls_) {
    for (const ConnectionKey& key : tls_) seen_.erase(key);
    tls_.clear();
  }
  if (seen_.size() > max_seen_) {
    std::erase_if(seen_, [&](const ConnectionKey& key) { return !has_stream(key) && !tls_.contains(key); });
  }
}

}  // namespace quorrix
