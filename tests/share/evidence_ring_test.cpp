#include "pipeline/evidence_ring.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"

using namespace quorrix;

namespace {

CapturedPacket packet(std::uint64_t ts, std::size_t size, std::uint16_t src = 7777, std::uint16_t dst = 50000) {
  CapturedPacket p;
  p.timestamp_ms = ts;
  p.payload.assign(size, 0xAB);
  p.src_port = src;
  p.dst_port = dst;
  return p;
}

TEST(EvidenceRing, LabelsWithTheDestinationPortFirstAndKeepsPlausibleTimes) {
  EvidenceRing ring;
  ClockOverrideGuard clock(1'700'000'000'000);
  push_client_packet(ring, packet(1'765'000'000'000, 3));
  push_client_packet(ring, packet(5, 1));                  // implausible: now
  push_client_packet(ring, packet(2'000'000'000'000, 1));  // first implausible time at the top
  push_client_packet(ring, packet(1'000'000'000'000, 1));
  auto snap = ring.snapshot();
  ASSERT_EQ(snap.size(), 4u);
  EXPECT_EQ(snap[0].label, "Client:50000:7777");
  EXPECT_EQ(snap[0].bytes, std::vector<std::uint8_t>(3, 0xAB));
  EXPECT_EQ(snap[0].ts_ms, 1'765'000'000'000);
  EXPECT_EQ(snap[1].ts_ms, 1'700'000'000'000);
  EXPECT_EQ(snap[2].ts_ms, 1'700'000'000'000);
  EXPECT_EQ(snap[3].ts_ms, 1'000'000'000'000);
  EXPECT_EQ(ring.total_bytes(), 6u);
}

TEST(EvidenceRing, EvictsByAgeFromTheNewestPushAndOnlyFromTheFront) {
  EvidenceRing ring;
  const std::int64_t t0 = 1'700'000'000'000;
  ring.push(t0, "a", std::vector<std::uint8_t>(1));
  ring.push(t0 + 10, "b", std::vector<std::uint8_t>(1));
  ring.push(t0 - 100, "older", std::vector<std::uint8_t>(1));
  ring.push(t0 + kEvidenceMaxAgeMs, "c", std::vector<std::uint8_t>(1));  // "a" is exactly at the limit
  EXPECT_EQ(ring.snapshot().size(), 4u);
  ring.push(t0 + kEvidenceMaxAgeMs + 1, "d", std::vector<std::uint8_t>(1));
  auto snap = ring.snapshot();
  // "a" fell out; "b" passes and ends the eviction, so the older packet behind it stays.
  ASSERT_EQ(snap.size(), 4u);
  EXPECT_EQ(snap[0].label, "b");
  EXPECT_EQ(snap[1].label, "older");
  EXPECT_EQ(ring.total_bytes(), 4u);
}

TEST(EvidenceRing, EvictsByTotalSize) {
  EvidenceRing ring;
  const std::vector<std::uint8_t> big(kEvidenceMaxBytes / 2, 1);
  ring.push(1, "a", big);
  ring.push(2, "b", big);
  EXPECT_EQ(ring.total_bytes(), kEvidenceMaxBytes);
  ring.push(3, "c", std::vector<std::uint8_t>(1));
  auto snap = ring.snapshot();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].label, "b");
  EXPECT_EQ(ring.total_bytes(), kEvidenceMaxBytes / 2 + 1);
}

}  // namespace
