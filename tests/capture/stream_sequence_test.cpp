// One direction's segments put back in order: bytes had before are left out, an
// early segment waits for the bytes before it, a hole that stays open is passed
// with a mark, and the numbers wrap at 2^32.
#include "pipeline/stream_sequence.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using quorrix::StreamSequence;

struct Piece {
  std::uint32_t seq;
  std::size_t length;
  bool gap = false;
  bool operator==(const Piece&) const = default;
};
struct Step {
  std::uint32_t seq;
  std::size_t length;
  std::vector<Piece> out;    // expected: what goes to the stream
  std::int64_t at_ms = 0;    // capture time
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

constexpr std::uint32_t kTop = 0xFFFF'FFFF;  // the last sequence number before the wrap
constexpr std::uint32_t kFar = StreamSequence::kMaxDistance;
constexpr std::int64_t kWait = StreamSequence::kHoleWaitMs;
constexpr std::uint32_t kWindow = StreamSequence::kWindow;
constexpr std::uint32_t kOff = 2'000'010 - 3 * kFar;  // further behind than a retransmission

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "{" << p.seq << ", " << p.length << (p.gap ? ", gap}" : "}");
}

TEST(StreamSequence, EachSegmentsNewBytesInStreamOrder) {
  const Case cases[] = {
      {"in order", {{1000, 10, {{1000, 10}}}, {1010, 5, {{1010, 5}}}}},
      {"the first segment sets the start, wherever it is", {{kTop - 100, 3, {{kTop - 100, 3}}}, {kTop - 97, 3, {{kTop - 97, 3}}}}},
      {"a whole segment again", {{1000, 10, {{1000, 10}}}, {1000, 10, {}}, {1010, 5, {{1010, 5}}}}},
      {"an older piece inside what was had", {{1000, 10, {{1000, 10}}}, {1003, 4, {}}}},
      {"part again, part new", {{1000, 10, {{1000, 10}}}, {1005, 10, {{1010, 5}}}, {1015, 1, {{1015, 1}}}}},
      {"one early, then the one before it",
       {{1000, 10, {{1000, 10}}}, {1020, 5, {}}, {1010, 10, {{1010, 10}, {1020, 5}}}}},
      {"two early in reverse, then the one before them",
       {{1000, 10, {{1000, 10}}}, {1030, 5, {}}, {1020, 10, {}}, {1010, 10, {{1010, 10}, {1020, 10}, {1030, 5}}}}},
      {"an early one that overlaps the one before it", {{1000, 10, {{1000, 10}}}, {1015, 10, {}}, {1010, 10, {{1010, 10}, {1020, 5}}}}},
      {"a hole that stays open goes on after it with a mark",
       {{1000, 10, {{1000, 10}}, 0}, {1020, 5, {}, 1}, {1025, 5, {}, 2}, {1030, 1, {{1020, 5, true}, {1025, 5}, {1030, 1}}, kWait + 2},
        {1010, 10, {}, kWait + 3}}},
      {"not before its time", {{1000, 10, {{1000, 10}}, 0}, {1020, 5, {}, 0}, {1025, 5, {}, kWait}}},
      {"in order across the wrap", {{kTop - 7, 8, {{kTop - 7, 8}}}, {0, 4, {{0, 4}}}}},
      {"a segment from before the wrap again", {{kTop - 3, 8, {{kTop - 3, 8}}}, {4, 4, {{4, 4}}}, {kTop - 1, 10, {}}}},
      {"part again across the wrap", {{kTop - 3, 4, {{kTop - 3, 4}}}, {kTop - 1, 6, {{0, 4}}}}},
      {"early across the wrap", {{kTop - 15, 8, {{kTop - 15, 8}}}, {2, 3, {}}, {kTop - 7, 10, {{kTop - 7, 10}, {2, 3}}}}},
      {"a hole before the wrap, held segments on both sides of it: after the wait they go in stream order",
       {{kTop - 15, 8, {{kTop - 15, 8}}, 0}, {4, 4, {}, 1}, {kTop - 3, 4, {}, 2}, {0, 4, {}, 3},
        {8, 2, {{kTop - 3, 4, true}, {0, 4}, {4, 4}, {8, 2}}, kWait + 2}, {kTop - 7, 4, {}, kWait + 3}}},
      {"as far behind as a retransmission goes", {{2'000'000, 10, {{2'000'000, 10}}}, {2'000'010 - kFar, 1, {}}}},
      {"further off: the stream goes on there once a run of segments follows on from it",
       {{2'000'000, 10, {{2'000'000, 10}}},
        {kOff, 4, {}},
        {kOff + 4, 2, {}},
        {kOff + 6, 1, {}},
        {kOff + 7, 3, {{kOff, 4, true}, {kOff + 4, 2}, {kOff + 6, 1}, {kOff + 7, 3}}},
        {kOff + 10, 1, {{kOff + 10, 1}}}}},
      {"one segment beyond the window moves nothing, nor one behind it",
       {{1000, 10, {{1000, 10}}},
        {1010 + kWindow + 1, 1, {}},
        {1010, 5, {{1010, 5}}},
        {1015 - kFar - 1, 1, {}},
        {1015, 5, {{1015, 5}}}}},
      {"within the window an early segment waits as ever",
       {{1000, 10, {{1000, 10}}}, {1010 + kWindow - 1, 1, {}}}},
  };
  for (const auto& c : cases) {
    StreamSequence sequence;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      std::vector<std::uint8_t> payload(s.length);
      std::iota(payload.begin(), payload.end(), static_cast<std::uint8_t>(s.seq));
      std::vector<Piece> got;
      for (const auto& p : sequence.take(s.seq, payload, s.at_ms)) {
        got.push_back({p.seq, p.bytes.size(), p.gap});
        // Each piece's bytes are those its sequence numbers name.
        EXPECT_EQ(p.bytes.front(), static_cast<std::uint8_t>(p.seq)) << c.name << ", segment " << i;
      }
      EXPECT_EQ(got, s.out) << c.name << ", segment " << i;
    }
  }
}

// A hole no segment fills is passed once enough later segments wait behind it.
TEST(StreamSequence, ManySegmentsBehindAHoleEndTheWait) {
  StreamSequence sequence;
  std::vector<std::uint8_t> one{7};
  sequence.take(0, one, 0);
  for (std::uint32_t i = 0; i < StreamSequence::kHeldSegments; ++i) EXPECT_TRUE(sequence.take(2 + i, one, 0).empty()) << i;
  const auto pieces = sequence.take(2 + StreamSequence::kHeldSegments, one, 0);
  ASSERT_EQ(pieces.size(), StreamSequence::kHeldSegments + 1);
  EXPECT_EQ(pieces.front().seq, 2u);
  EXPECT_TRUE(pieces.front().gap);
  EXPECT_FALSE(pieces.back().gap);
}

std::vector<std::uint8_t> bytes_of(std::size_t n) { return std::vector<std::uint8_t>(n, 0x5A); }

// The last segments before a quiet spell wait behind a hole only until its time
// is up, then go on without a later segment, each with its own capture time.
TEST(StreamSequence, AHoleBeforeSilenceIsPassedWhenItsTimeIsUp) {
  StreamSequence sequence;
  ASSERT_EQ(sequence.take(1000, bytes_of(10), 5).front().at_ms, 5);
  EXPECT_TRUE(sequence.take(1020, bytes_of(5), 10).empty());
  EXPECT_TRUE(sequence.take(1025, bytes_of(5), 40).empty());
  EXPECT_EQ(sequence.next_due_ms(), 10 + kWait + 1);
  EXPECT_TRUE(sequence.release_due(10 + kWait).empty());
  const auto pieces = sequence.release_due(10 + kWait + 1);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].seq, 1020u);
  EXPECT_TRUE(pieces[0].gap);
  EXPECT_EQ(pieces[0].at_ms, 10);
  EXPECT_EQ(pieces[1].seq, 1025u);
  EXPECT_EQ(pieces[1].at_ms, 40);
  EXPECT_FALSE(sequence.next_due_ms());
}

// At the end of a capture file nothing more comes: a hole is passed at once,
// but not one the client's acknowledgement says is none.
TEST(StreamSequence, AtTheEndEveryWaitIsOver) {
  StreamSequence sequence;
  sequence.take(1000, bytes_of(10), 5);
  EXPECT_TRUE(sequence.take(1020, bytes_of(5), 10).empty());
  const auto pieces = sequence.release_all();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].seq, 1020u);
  EXPECT_TRUE(pieces[0].gap);
  EXPECT_EQ(pieces[0].at_ms, 10);
  sequence.acknowledged(1025);
  EXPECT_TRUE(sequence.take(1'000'000, bytes_of(1), 20).empty());
  EXPECT_TRUE(sequence.release_all().empty());
}

// With the client's acknowledgements seen, a hole is passed only once the client
// has the bytes in it: a segment forged far ahead then waits, and the genuine
// stream goes on whole however long it takes.
TEST(StreamSequence, AcknowledgementsTellAHoleFromASegmentForgedAhead) {
  StreamSequence sequence;
  sequence.take(0, bytes_of(10), 0);
  sequence.acknowledged(10);
  EXPECT_TRUE(sequence.take(1'000'000, bytes_of(1), 1).empty());
  std::size_t genuine = 10;
  for (std::int64_t t = 100; t < 5'000; t += 100) {
    const auto pieces = sequence.take(static_cast<std::uint32_t>(genuine), bytes_of(20), t);
    ASSERT_EQ(pieces.size(), 1u) << t;
    EXPECT_FALSE(pieces[0].gap) << t;
    genuine += 20;
    sequence.acknowledged(static_cast<std::uint32_t>(genuine));
    EXPECT_TRUE(sequence.release_due(t + 1).empty()) << t;
  }
  EXPECT_FALSE(sequence.next_due_ms()) << "it waits for the client, not for time";

  // A real hole: the client acknowledges bytes that capture never had.
  const auto end = static_cast<std::uint32_t>(genuine);
  EXPECT_TRUE(sequence.take(end + 30, bytes_of(5), 6'000).empty());
  EXPECT_TRUE(sequence.release_due(7'000).empty()) << "nothing acknowledged past the hole yet";
  sequence.acknowledged(end + 35);
  const auto pieces = sequence.release_due(7'000);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].seq, end + 30);
  EXPECT_TRUE(pieces[0].gap);
  EXPECT_EQ(pieces[0].at_ms, 6'000);
}

// A segment forged ahead beyond what a sender can have in flight is never passed
// to, by time or by an acknowledgement past it: the genuine stream goes on whole.
TEST(StreamSequence, ASegmentForgedFarAheadIsNeverPassedTo) {
  for (const bool forged_ack : {false, true}) {
    StreamSequence sequence;
    sequence.take(0, bytes_of(10), 0);
    EXPECT_TRUE(sequence.take(1'000'000, bytes_of(1), 1).empty());
    if (forged_ack) sequence.acknowledged(1'000'001);
    std::size_t genuine = 10;
    for (std::int64_t t = 100; t < 5'000; t += 100) {
      const auto pieces = sequence.take(static_cast<std::uint32_t>(genuine), bytes_of(20), t);
      ASSERT_EQ(pieces.size(), 1u) << t << (forged_ack ? " with a forged ack" : "");
      EXPECT_FALSE(pieces[0].gap) << t;
      genuine += 20;
      EXPECT_TRUE(sequence.release_due(t + 1'000).empty()) << t;
    }
    EXPECT_TRUE(sequence.near(static_cast<std::uint32_t>(genuine)));
    EXPECT_FALSE(sequence.near(1'000'000));
  }
}

// The client acknowledging exactly up to a held segment has every byte before it:
// the bytes between are a hole, passed when its time is up, not waited on for good.
TEST(StreamSequence, AnAcknowledgementEndingAtAHeldSegmentMakesTheGapAHole) {
  StreamSequence sequence;
  sequence.take(0, bytes_of(10), 0);
  EXPECT_TRUE(sequence.take(30, bytes_of(5), 10).empty());
  sequence.acknowledged(30);
  EXPECT_EQ(sequence.next_due_ms(), 10 + kWait + 1);
  const auto pieces = sequence.release_due(10 + kWait + 1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].seq, 30u);
  EXPECT_TRUE(pieces[0].gap);

  // One byte short of the held segment, the bytes before it may still come.
  StreamSequence short_of;
  short_of.take(0, bytes_of(10), 0);
  short_of.take(30, bytes_of(5), 10);
  short_of.acknowledged(29);
  EXPECT_FALSE(short_of.next_due_ms());
  EXPECT_TRUE(short_of.release_due(10 + 10 * kWait).empty());
}

// Segments the acknowledgement does not show as a hole wait for the stream; past the
// bound the furthest is let go, and the nearest go on when the stream reaches them.
TEST(StreamSequence, PastTheBoundTheFurthestHeldSegmentIsDropped) {
  StreamSequence sequence;
  sequence.take(0, bytes_of(10), 0);
  sequence.acknowledged(10);
  const std::uint32_t held = StreamSequence::kHeldSegments + 1;
  for (std::uint32_t i = 0; i < held; ++i) EXPECT_TRUE(sequence.take(20 + i, bytes_of(1), 1).empty()) << i;
  const auto pieces = sequence.take(10, bytes_of(10), 2);
  ASSERT_EQ(pieces.size(), 1 + StreamSequence::kHeldSegments);
  for (const auto& p : pieces) EXPECT_FALSE(p.gap) << p.seq;
  EXPECT_EQ(pieces.back().seq, 20 + StreamSequence::kHeldSegments - 1) << "the furthest was dropped";
  // The stream goes on right after the last one kept: the dropped one is a retransmission away.
  const auto next = sequence.take(20 + StreamSequence::kHeldSegments, bytes_of(1), 3);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_FALSE(next[0].gap);
}

}  // namespace
