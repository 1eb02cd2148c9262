#pragma once
// What a segment must show before its connection may count for the lock: the
// game's marker bytes in the first payload of a connection not known yet, no
// TLS record head, the device chosen by hand (when one is), and a connection
// whose first payload is no TLS record. Which connections were tested for TLS
// outlives their streams, within bounds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "base/types.hpp"
#include "pipeline/connection_key.hpp"

namespace quorrix {

// The payload carries 0E 00 36 or 06 00 36 somewhere.
bool has_game_marker(std::span<const std::uint8_t> payload);
// The first bytes of a TLS record: content type 20..23, version 3.0..3.4.
bool looks_like_tls_head(std::span<const std::uint8_t> payload);
// False when the packet's connection carries TLS (decided by its first payload).
bool check_tls_connection(std::unordered_set<ConnectionKey, ConnectionKeyHash>& seen,
                          std::unordered_set<ConnectionKey, ConnectionKeyHash>& tls, const CapturedPacket& packet);

inline constexpr std::size_t kMaxTlsConnections = 4096;
inline constexpr std::size_t kMaxSeenConnections = 16'384;

class CandidateGates {
 public:
  explicit CandidateGates(std::size_t max_tls = kMaxTlsConnections, std::size_t max_seen = kMaxSeenConnections)
      : max_tls_(max_tls), max_seen_(max_seen) {}

  // The device chosen by hand, when one is, is the packet's.
  static bool on_device(const std::optional<std::string>& manual_device, const std::optional<std::string>& device);
  // Whether a candidate's segment goes on to its connection: on the device, let
  // in (beside a lock only some are), and for a connection not `known` yet a
  // payload of the game's marker bytes that is no TLS record. Every payload of a
  // known one goes on: one left out would be a hole in its stream.
  static bool admits(const CapturedPacket& packet, bool known, bool let_in,
                     const std::optional<std::string>& manual_device);

  // The TLS test of the packet's connection, by its first payload; false for a TLS one.
  bool passes_tls(const CapturedPacket& packet) { return check_tls_connection(seen_, tls_, packet); }
  bool carries_tls(ConnectionKey key) const { return tls_.contains(key); }
  // A closed connection: the same ports next time are a new one, tested again.
  void forget(ConnectionKey key);
  // Past the bounds the TLS connections are tested again by their next payload,
  // and those seen without a stream (`has_stream`) too.
  void bound(const std::function<bool(const ConnectionKey&)>& has_stream);
  std::size_t remembered() const { return seen_.size() + tls_.size(); }

 private:
  std::size_t max_tls_;
  std::size_t max_seen_;
  std::unordered_set<ConnectionKey, ConnectionKeyHash> seen_;
  std::unordered_set<ConnectionKey, ConnectionKeyHash> tls_;
};

}  // namespace quorrix
