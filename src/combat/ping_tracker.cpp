/*
 * Estimates the delay to the game server from captured packets. Client packets that look like ping
 * requests leave their capture time in a queue, and each reply marker found in other packets
 * passes its echoed value to handle_reply. That compares an estimate from the monotonic counter
 * with one from request timing, falls back to weaker readings, and stores at most one sample per
 * reply. One mutex guards the mutable state and is held while the two clock callbacks run, so
 * these must not call back into the tracker.
 */
#include "combat/ping_tracker.hpp"

#include <algorithm>
#include <ctime>

#include "base/byte_reader.hpp"
#include "base/clock.hpp"
#include "base/logger.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::combat::ping_tracker";
// Subtracted from an echoed value before it is compared with the monotonic counter.
constexpr std::int64_t kCounterEpochShift = 16'777'216'000;  // 1,000 x 2^24
constexpr std::int64_t kYearOneEpochMs = 62'135'596'800'000;
constexpr std::int64_t kRequestWindowMs = 9'999;
constexpr std::int64_t kMatchMs = 15;
constexpr std::int64_t kAgreeMs = 25;

// The echoed value comes from the wire; every step on it is checked, and a step
// that does not fit in 64 bits gives no estimate.
std::optional<std::int64_t> sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
// Limits an estimate to 1..9,999 ms, so a zero, negative or overflowed result counts as no
// estimate and the later cast to 32 bits cannot truncate.
std::optional<std::int64_t> plausible(std::optional<std::int64_t> ms) {
  if (ms && *ms >= 1 && *ms <= 9'999) return ms;
  return std::nullopt;
}
// t - (e + m): the time from a request sent at e + m to its reply at t.
std::optional<std::int64_t> delay_since(std::int64_t t, std::int64_t e, std::int64_t m) {
  auto sent = add(e, m);
  return sent ? plausible(sub(t, *sent)) : std::nullopt;
}
bool within(std::int64_t a, std::int64_t b, std::int64_t limit) {
  auto d = sub(a, b);
  return d && *d >= -limit && *d <= limit;
}
bool near_any(std::int64_t c, const std::vector<std::int64_t>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::int64_t p) { return within(c, p, kMatchMs); });
}

bool contains(std::span<const std::uint8_t> hay, std::initializer_list<std::uint8_t> needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

ClockReading clock_pair() {
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  ClockReading r;
  r.counter_ms = unix_ms(mono.tv_sec, mono.tv_nsec);
  r.system_ms = system_time_ms();
  return r;
}

// Accepts either byte sequence anywhere in the payload. Otherwise the payload must split exactly
// into length-prefixed frames, at least one with a length value of 15 or 16.
bool is_ping_request(std::span<const std::uint8_t> payload) {
  if (contains(payload, {0x05, 0x23, 0x0C, 0x0F}) || contains(payload, {0x05, 0x23, 0x0D, 0x10})) return true;
  if (payload.empty()) return false;
  bool ping_frame = false;
  std::size_t p = 0;
  while (p < payload.size()) {
    const auto varint = read_varint_at(payload, p);
    if (!varint) return false;
    const std::uint32_t v = varint->value;
    // The signed test also rejects values from 2^31 up. With 4 as the minimum, each step moves at
    // least one byte, so the loop ends.
    if (static_cast<std::int32_t>(v) < 4) return false;
    if (v == 15 || v == 16) ping_frame = true;
    // A frame takes up its length value minus 3 bytes, so 15 covers 12 bytes. The 64-bit sum
    // cannot wrap past the bounds check.
    const std::uint64_t next = std::uint64_t{p} + v - 3;
    if (next > payload.size()) return false;
    p = static_cast<std::size_t>(next);
  }
  return ping_frame;
}

PingTracker::PingTracker(PingClock clock, MsClock wall) : clock_(std::move(clock)), wall_(std::move(wall)) {}

void observe_ping_packet(PingTracker& tracker, const CapturedPacket& packet, std::uint16_t locked_port) {
  tracker.observe(packet, locked_port);
}

void PingTracker::observe(const CapturedPacket& packet, std::uint16_t port) {
  const std::span<const std::uint8_t> payload = packet.payload;
  const auto ts = static_cast<std::int64_t>(packet.timestamp_ms);
  // Only traffic towards the locked port can hold requests; packets in the other direction are
  // searched for replies.
  if (packet.dst_port == port && packet.src_port != port) {
    if (is_ping_request(payload)) add_request(ts);
    return;
  }
  if (payload.size() <= 11) return;
  std::size_t p = 0;
  // A reply is 12 bytes, a 4-byte marker and an 8-byte little-endian value, and may start at any
  // offset. A match is skipped whole so its value is not searched for another marker.
  while (p + 12 <= payload.size()) {
    if (payload[p] == 0x03 && payload[p + 1] == 0x36 && payload[p + 2] == 0 && payload[p + 3] == 0) {
      if (auto stamp = read_u64_le(payload, p + 4)) handle_reply(*stamp, ts);
      p += 12;
    } else {
      ++p;
    }
  }
}

void PingTracker::add_request(std::int64_t ts) {
  std::lock_guard lock(mutex_);
  pending_requests_.push_back(ts);
  // Drops requests more than 9,999 ms older than the new one. The new entry has age 0, so the loop
  // stops there at the latest.
  while (!pending_requests_.empty()) {
    auto age = sub(ts, pending_requests_.front());
    if (age && *age <= kRequestWindowMs) break;
    pending_requests_.pop_front();
  }
}

// Takes the time since sending by the counter and removes the time since the reply was captured.
// If the counter is 80 ms past the echoed value and the capture was 30 ms ago, the delay is 50 ms.
std::optional<std::int64_t> PingTracker::counter_estimate(std::int64_t e, std::int64_t t) const {
  if (counter_disabled_ || !clock_) return std::nullopt;
  const ClockReading now = clock_();
  auto y = sub(e, kCounterEpochShift);
  if (!y || *y < 0 || *y > now.counter_ms) return std::nullopt;
  auto since_send = sub(now.counter_ms, *y);
  auto since_capture = sub(now.system_ms, t);
  if (!since_send || !since_capture) return std::nullopt;
  return plausible(sub(*since_send, *since_capture));
}

// Returns the offset M that request timing uses for this reply, if usable.
std::optional<std::int64_t> PingTracker::learn_offset(std::vector<std::int64_t> candidates) {
  // Each candidate is a request's capture time minus the echoed value, and the right one stays
  // nearly constant between replies. Candidates of 50,000 and then 50,010 lie within 15 ms, so
  // 50,010 is learned.
  std::optional<std::int64_t> m;
  if (clock_offset_) {
    for (std::int64_t cand : candidates)
      if (within(cand, *clock_offset_, kMatchMs)) {
        // Taking over the new candidate lets the offset follow slow drift between the two clocks.
        clock_offset_ = m = cand;
        break;
      }
  }
  // A lone candidate is used for this reply even when unconfirmed, but it is stored only if the
  // previous reply had one close to it; otherwise a stored offset is dropped.
  if (!m && candidates.size() == 1) {
    const std::int64_t only = candidates.front();
    if (near_any(only, previous_candidates_)) {
      clock_offset_ = only;
      logging::info(kTarget, "Ping clock offset learned: {}ms", only);
    } else if (clock_offset_) {
      clock_offset_.reset();
      logging::info(kTarget, "Ping clock offset no longer matches its requests; relearning");
    }
    m = only;
  } else if (!m) {
    for (std::int64_t cand : candidates)
      if (near_any(cand, previous_candidates_)) {
        clock_offset_ = m = cand;
        logging::info(kTarget, "Ping clock offset learned: {}ms", cand);
        break;
      }
  }
  // Replaced on every reply, even with an empty list, so a match always means two replies in a
  // row.
  previous_candidates_ = std::move(candidates);
  return m;
}

void PingTracker::handle_reply(std::uint64_t raw_value, std::int64_t t) {
  const auto e = static_cast<std::int64_t>(raw_value);
  std::lock_guard lock(mutex_);
  const std::optional<std::int64_t> c = counter_estimate(e, t);

  std::vector<std::int64_t> candidates;
  for (std::int64_t r : pending_requests_) {
    auto gap = sub(t, r);
    // Requests captured after the reply or too long before it cannot be its origin.
    if (!gap || *gap < 0 || *gap > kRequestWindowMs) continue;
    if (auto cand = sub(r, e)) candidates.push_back(*cand);
  }
  const std::optional<std::int64_t> m = learn_offset(std::move(candidates));
  const std::optional<std::int64_t> q = m ? delay_since(t, e, *m) : std::nullopt;

  std::optional<std::int64_t> sample;
  // When both estimates exist and differ by more than 25 ms, request timing wins. A second such
  // reply, with no agreement in between, switches the counter off.
  if (c && q && !within(*c, *q, kAgreeMs)) {
    if (mismatch_count_ < 255) ++mismatch_count_;
    if (mismatch_count_ >= 2 && !counter_disabled_) {
      counter_disabled_ = true;
      logging::warn(kTarget,
                    "Ping: the performance counter disagrees with request timing ({} ms vs {} ms); timing "
                    "requests instead",
                    *c, *q);
    }
    sample = q;
  } else {
    if (c && q) mismatch_count_ = 0;
    // The value read as ms since 0001-01-01 is the last guess before the learned offset.
    auto year_one = add(t, kYearOneEpochMs);
    std::optional<std::int64_t> z = year_one ? plausible(sub(*year_one, e)) : std::nullopt;
    // The counter comes first, then request timing, then the year-one reading, and last the stored
    // offset, which helps when no pending request fitted.
    if (c) sample = c;
    else if (q) sample = q;
    else if (z) sample = z;
    else if (clock_offset_) sample = delay_since(t, e, *clock_offset_);
  }
  if (!sample) return;
  latest_ping_ = static_cast<std::int32_t>(*sample);
  history_.push_back({wall_(), static_cast<std::int32_t>(*sample)});
  // Drops the oldest sample, so the history stays within its limit.
  if (history_.size() > kPingHistoryLimit) history_.pop_front();
}

std::optional<std::int32_t> PingTracker::latest_ping() const {
  std::lock_guard lock(mutex_);
  return latest_ping_;
}

std::vector<PingPoint> PingTracker::history_between(std::int64_t start, std::int64_t end) const {
  std::lock_guard lock(mutex_);
  std::vector<PingPoint> out;
  for (const auto& p : history_)
    if (p.ts_ms >= start && p.ts_ms <= end) out.push_back(p);
  return out;
}

// Forgets samples, requests and the learned offset, but a counter that was switched off stays off.
void PingTracker::reset() {
  std::lock_guard lock(mutex_);
  latest_ping_.reset();
  history_.clear();
  pending_requests_.clear();
  clock_offset_.reset();
  previous_candidates_.clear();
}

std::optional<std::int64_t> PingTracker::clock_offset() const {
  std::lock_guard lock(mutex_);
  return clock_offset_;
}

bool PingTracker::counter_disabled() const {
  std::lock_guard lock(mutex_);
  return counter_disabled_;
}

std::size_t PingTracker::pending_request_count() const {
  std::lock_guard lock(mutex_);
  return pending_requests_.size();
}

}  // namespace quorrix
