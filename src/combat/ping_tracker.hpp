#pragma once
// Delay between game client and server, measured from the combat connection's own
// traffic: requests are remembered by capture time, replies carry an 8-byte value
// from which one sample per reply is derived by several methods in a fixed order.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/system_clock.hpp"
#include "base/types.hpp"
#include "records/target_details.hpp"  // PingPoint

namespace quorrix {


struct ClockReading {
  std::int64_t counter_ms = 0;  // monotonic counter in ms
  std::int64_t system_ms = 0;   // Unix ms
};
using PingClock = std::function<ClockReading()>;

// CLOCK_MONOTONIC in ms and the system time, read one after the other.
ClockReading clock_pair();

inline constexpr std::size_t kPingHistoryLimit = 10'000;

class PingTracker {
 public:
  // `clock` empty switches the counter method off; `wall` stamps the samples.
  explicit PingTracker(PingClock clock = clock_pair, MsClock wall = system_time_ms);

  void observe(const CapturedPacket& packet, std::uint16_t locked_port);
  std::optional<std::int32_t> latest_ping() const;
  std::vector<PingPoint> history_between(std::int64_t start, std::int64_t end) const;
  void reset();

  std::optional<std::int64_t> clock_offset() const;
  bool counter_disabled() const;
  std::size_t pending_request_count() const;

 private:
  void add_request(std::int64_t ts);
  void handle_reply(std::uint64_t value, std::int64_t ts);
  std::optional<std::int64_t> counter_estimate(std::int64_t e, std::int64_t t) const;
  std::optional<std::int64_t> learn_offset(std::vector<std::int64_t> candidates);

  PingClock clock_;
  MsClock wall_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> clock_offset_;
  std::deque<PingPoint> history_;
  std::deque<std::int64_t> pending_requests_;
  std::vector<std::int64_t> previous_candidates_;
  std::optional<std::int32_t> latest_ping_;
  bool counter_disabled_ = false;
  std::uint8_t mismatch_count_ = 0;
};

// True when a client-to-server payload looks like a ping request.
bool is_ping_request(std::span<const std::uint8_t> payload);

void observe_ping_packet(PingTracker& tracker, const CapturedPacket& packet, std::uint16_t locked_port);

}  // namespace quorrix
