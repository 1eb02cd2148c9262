#include "combat/ping_tracker.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quorrix;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kPort = 7777;
constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr std::int64_t kCounterShift = 16'777'216'000;
constexpr std::int64_t kYearOne = 62'135'596'800'000;

CapturedPacket segment(std::int64_t ts, Bytes payload, bool to_server) {
  CapturedPacket p;
  p.timestamp_ms = static_cast<std::uint64_t>(ts);
  p.payload = std::move(payload);
  p.src_port = to_server ? 50000 : kPort;
  p.dst_port = to_server ? kPort : 50000;
  return p;
}

// One frame of length value 15 (12 bytes in all): the shape of a ping request.
Bytes ping_request() {
  Bytes b{0x0F};
  b.resize(12, 0x11);
  return b;
}

Bytes reply_bytes(std::int64_t value) {
  Bytes b{0x03, 0x36, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return b;
}

struct Tracker {
  ClockReading reading{};
  std::int64_t wall = kT0;
  // Without a counter clock only request timing and the fallbacks answer.
  PingTracker no_counter{PingClock{}, [this] { return wall; }};
  PingTracker with_counter{[this] { return reading; }, [this] { return wall; }};
};

TEST(PingRequest, RecognisedByPatternOrByAChainOfPingFrames) {
  Bytes twelve = ping_request();
  Bytes twelve_then_small = twelve;
  twelve_then_small.push_back(0x03);
  Bytes thirteen{0x10};
  thirteen.resize(13, 0x22);
  Bytes first_varint_three{0x03, 0x00, 0x00, 0x00};
  Bytes pattern{0x03, 0xFF, 0x05, 0x23, 0x0D, 0x10, 0x00};
  Bytes two_frames = {0x05, 0x00, 0x0F};  // a 2-byte frame, then a frame of value 15
  two_frames.resize(2 + 12, 0x33);
  Bytes runs_past{0x0F, 0x00};
  Bytes long_varint{0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  struct Case {
    const char* name;
    Bytes payload;
    bool request;
  } cases[] = {
      {"twelve", twelve, true},           {"then below four", twelve_then_small, false},
      {"thirteen", thirteen, true},       {"first varint 3", first_varint_three, false},
      {"pattern", pattern, true},         {"two frames", two_frames, true},
      {"frame runs past", runs_past, false}, {"varint of six bytes", long_varint, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ping_request(c.payload), c.request) << c.name;
}

TEST(PingTracker, KeepsRequestsOfTheLastTenSeconds) {
  Tracker t;
  t.no_counter.observe(segment(kT0, ping_request(), true), kPort);
  t.no_counter.observe(segment(kT0 + 1, ping_request(), true), kPort);
  t.no_counter.observe(segment(kT0 + 10'000, ping_request(), true), kPort);
  EXPECT_EQ(t.no_counter.pending_request_count(), 2u);  // kT0 is 10,000 ms old, kT0 + 1 is 9,999
  t.no_counter.observe(segment(kT0, ping_request(), false), kPort);  // from the server: no request
  EXPECT_EQ(t.no_counter.pending_request_count(), 2u);
}

TEST(PingTracker, RequestTimingLearnsTheOffsetFromTwoMatchingReplies) {
  struct Case {
    std::int64_t second_offset_shift;
    bool learned;
  } cases[] = {{15, true}, {16, false}};
  for (const auto& c : cases) {
    Tracker t;
    PingTracker& p = t.no_counter;
    const std::int64_t offset = 5'000'000;  // the server echoes our time minus this
    p.observe(segment(kT0, ping_request(), true), kPort);
    p.observe(segment(kT0 + 40, reply_bytes(kT0 - offset), false), kPort);
    EXPECT_EQ(p.latest_ping(), 40);  // a single candidate is usable at once
    EXPECT_FALSE(p.clock_offset());

    p.observe(segment(kT0 + 1000, ping_request(), true), kPort);
    const std::int64_t echoed = kT0 + 1000 - offset - c.second_offset_shift;
    p.observe(segment(kT0 + 1030, reply_bytes(echoed), false), kPort);
    // Two requests are pending: the first one's candidate is far off, the second's
    // lies 15 or 16 ms from the previous reply's candidate.
    EXPECT_EQ(p.clock_offset().has_value(), c.learned) << c.second_offset_shift;
    if (c.learned) {
      EXPECT_EQ(p.latest_ping(), 30);
    }
  }
}

TEST(PingTracker, ARequestOfTheReplysMillisecondIsACandidateALaterOneIsNot) {
  struct Case {
    std::int64_t request_at;
    bool learned;
  } cases[] = {{kT0, true}, {kT0 + 1, false}};
  for (const auto& c : cases) {
    Tracker t;
    PingTracker& p = t.no_counter;
    p.observe(segment(c.request_at, ping_request(), true), kPort);
    p.observe(segment(kT0, reply_bytes(kT0 - 77), false), kPort);  // candidate 77 when counted
    EXPECT_FALSE(p.latest_ping()) << c.request_at - kT0;  // a delay of 0 ms is no sample
    p.observe(segment(kT0 + 1000, ping_request(), true), kPort);
    p.observe(segment(kT0 + 1030, reply_bytes(kT0 + 1000 - 77), false), kPort);
    EXPECT_EQ(p.clock_offset().has_value(), c.learned) << c.request_at - kT0;
    if (c.learned) {
      EXPECT_EQ(p.clock_offset(), 77);
    }
  }
}

TEST(PingTracker, CounterEstimateWinsAndTwoDisagreementsSwitchItOff) {
  Tracker t;
  PingTracker& p = t.with_counter;
  // Counter: sent at counter 99,950, now 100,000, captured 10 ms ago -> 40 ms.
  t.reading = {100'000, kT0 + 10};
  p.observe(segment(kT0, reply_bytes(kCounterShift + 99'950), false), kPort);
  EXPECT_EQ(p.latest_ping(), 40);

  // Request timing says 100 ms each time; the counter says 40: two disagreements.
  auto exchange = [&](std::int64_t at) {
    p.observe(segment(at, ping_request(), true), kPort);
    t.reading = {200'000, at + 100 + 10};
    const std::int64_t counter_sent = 200'000 - 50;  // counter estimate 50 - 10 = 40
    p.observe(segment(at + 100, reply_bytes(kCounterShift + counter_sent), false), kPort);
  };
  exchange(kT0 + 20'000);
  EXPECT_EQ(p.latest_ping(), 100);
  EXPECT_FALSE(p.counter_disabled());
  exchange(kT0 + 40'000);
  EXPECT_TRUE(p.counter_disabled());
  EXPECT_EQ(p.latest_ping(), 100);
  p.reset();
  EXPECT_FALSE(p.latest_ping());
  EXPECT_TRUE(p.history_between(0, std::numeric_limits<std::int64_t>::max()).empty());
  EXPECT_TRUE(p.counter_disabled());
}

TEST(PingTracker, ExtremeEchoedValuesNeverOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t echoed;
    std::optional<std::int32_t> ping;
  } cases[] = {
      {kMin, std::nullopt},  // request minus value does not fit: no candidate, no guess
      {kMax, 1},             // request timing still answers: reply 1 ms after its request
  };
  for (const auto& c : cases) {
    Tracker t;
    PingTracker& p = t.with_counter;
    t.reading = {kMax, kMin};  // the counter estimate cannot be formed either
    p.observe(segment(kT0, ping_request(), true), kPort);
    p.observe(segment(kT0 + 1, reply_bytes(c.echoed), false), kPort);
    EXPECT_EQ(p.latest_ping(), c.ping) << c.echoed;
  }
}

TEST(PingTracker, TwoRepliesInOnePayloadAndABoundedHistory) {
  Tracker t;
  PingTracker& p = t.no_counter;
  // Read as ms since year one, these values are 30 and 20 ms before the capture.
  Bytes two = reply_bytes(kT0 + kYearOne - 30);
  Bytes second = reply_bytes(kT0 + kYearOne - 20);
  two.insert(two.end(), second.begin(), second.end());
  p.observe(segment(kT0, two, false), kPort);
  auto all = p.history_between(0, std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ping_ms, 30);
  EXPECT_EQ(all[1].ping_ms, 20);
  EXPECT_EQ(all[1].ts_ms, kT0);

  for (std::size_t i = 0; i < kPingHistoryLimit; ++i) {
    t.wall = kT0 + 1 + static_cast<std::int64_t>(i);
    p.observe(segment(kT0, reply_bytes(kT0 + kYearOne - 5), false), kPort);
  }
  all = p.history_between(0, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(all.size(), kPingHistoryLimit);
  EXPECT_EQ(all.front().ts_ms, kT0 + 1);
  EXPECT_EQ(p.history_between(kT0 + 1, kT0 + 3).size(), 3u);
}

}  // namespace
