#include "pipeline/evidence_ring.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <numeric>

#include "base/clock.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the heap (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

std::uint64_t entry_bytes_of(const std::vector<EvidencePacket>& packets) {
  return std::accumulate(packets.begin(), packets.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const EvidencePacket& p) { return sum + evidence_entry_bytes(p); });
}

// What the process holds on its heap now.
std::uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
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
  EXPECT_EQ(ring.total_bytes(), entry_bytes_of(snap));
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
  EXPECT_EQ(ring.total_bytes(), entry_bytes_of(snap));
}

TEST(EvidenceRing, EvictsByTheMemoryItsEntriesHold) {
  const std::vector<std::uint8_t> big(1000, 1);
  const std::uint64_t big_entry = evidence_entry_bytes({"a", big, 1});
  EXPECT_GT(big_entry, 1000u + sizeof(EvidencePacket));
  EvidenceRing ring(2 * big_entry);
  ring.push(1, "a", big);
  ring.push(2, "b", big);
  EXPECT_EQ(ring.total_bytes(), 2 * big_entry);
  ring.push(3, "c", std::vector<std::uint8_t>(1));
  auto snap = ring.snapshot();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].label, "b");
  EXPECT_EQ(ring.total_bytes(), entry_bytes_of(snap));
}

// A flood of tiny payloads once held many times the cap: the entries around them were not counted.
TEST(EvidenceRing, ItsHeapStaysUnderTheCapForTinyAndLargePayloads) {
  constexpr std::uint64_t kCap = 1 << 20;
  for (std::size_t size : {std::size_t{1}, std::size_t{1000}}) {
    const std::uint64_t before = heap_in_use();
    {
      EvidenceRing ring(kCap);
      const std::vector<std::uint8_t> payload(size, 0xAB);
      const std::size_t pushes = 3 * kCap / (size + 64);  // enough to fill it thrice
      for (std::size_t i = 0; i < pushes; ++i) {
        push_client_packet(ring, packet(1'700'000'000'000 + i / 1000, size, 7777, static_cast<std::uint16_t>(50000 + i % 1000)));
      }
      const std::uint64_t held = heap_in_use() - before;
      EXPECT_LE(held, kCap + kCap / 20) << size << "-byte payloads";
      EXPECT_GE(held, kCap / 2) << size << "-byte payloads: the ring filled";
      EXPECT_LE(ring.total_bytes(), kCap);
    }
  }
}

// The count follows the allocator's blocks: 16-byte steps with an 8-byte header, 32
// at least. A small payload's block grows at 25 and 41 bytes, not before.
TEST(EvidenceRing, CountsAPayloadAsTheHeapBlockItTakes) {
  const std::uint64_t empty = evidence_entry_bytes({"a", {}, 1});
  const struct {
    std::size_t payload;
    std::uint64_t block;
  } rows[] = {{1, 32}, {24, 32}, {25, 48}, {40, 48}, {41, 64}, {56, 64}, {57, 80}, {1000, 1008}};
  for (const auto& row : rows) {
    EXPECT_EQ(evidence_entry_bytes({"a", std::vector<std::uint8_t>(row.payload), 1}) - empty, row.block)
        << row.payload << "-byte payload";
  }
}

}  // namespace
