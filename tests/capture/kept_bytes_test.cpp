// The candidates' kept bytes: each sender's latest within its bound, all of them
// within theirs, the oldest going first and the bytes after them marked as after
// a hole; what is taken or forgotten counts no more.
#include "pipeline/kept_bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorrix::ConnectionKey;
using quorrix::KeptBytes;
using quorrix::SequencePiece;

const ConnectionKey kA = ConnectionKey::of(0x0A000001, 7778, 0x0A000002, 50001);
const ConnectionKey kB = ConnectionKey::of(0x0A000003, 7779, 0x0A000002, 50002);

// A piece of `length` bytes at `seq`.
std::vector<SequencePiece> pieces(std::uint32_t seq, std::vector<std::size_t> lengths) {
  std::vector<SequencePiece> out;
  for (const std::size_t n : lengths) {
    out.push_back({seq, std::vector<std::uint8_t>(n, 0x5A), false, 0});
    // The next piece starts where this one ends, so lengths 4, 4, 3 from 100 give pieces at 100,
    // 104 and 108. A gap seen later can then only come from bytes that were let go.
    seq += static_cast<std::uint32_t>(n);
  }
  return out;
}

struct Taken {
  std::uint32_t seq;
  bool gap;
  bool operator==(const Taken&) const = default;
};
// Taking empties that sender's store, so a test must read bytes() and bytes_of() before it calls
// this, and a second call for the same sender yields nothing.
std::vector<Taken> taken(KeptBytes& kept, ConnectionKey key, bool from_lo) {
  std::vector<Taken> out;
  for (const SequencePiece& p : kept.take(key, from_lo)) out.push_back({p.seq, p.gap});
  return out;
}
std::ostream& operator<<(std::ostream& os, const Taken& t) { return os << "{" << t.seq << (t.gap ? ", gap}" : "}"); }

// In the second case 4 + 4 + 3 = 11 passes the bound of 10, so the piece at 100 goes whole, 7
// bytes stay, and the piece at 104 carries the gap mark. A single piece of 11 can never fit and
// leaves nothing behind.
TEST(KeptBytes, EachSenderKeepsItsLatestBytesWithinItsBound) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;  // kept at seq 100 on, one sender, a bound of 10
    std::vector<Taken> left;
    std::size_t bytes_left;
  } cases[] = {
      {"within the bound", {4, 6}, {{100, false}, {104, false}}, 10},
      {"one past it: the oldest goes, the next starts after a hole", {4, 4, 3}, {{104, true}, {108, false}}, 7},
      {"a piece larger than the bound alone", {11}, {}, 0},
  };
  for (const Case& c : cases) {
    // The bound of all, 100, is far above what any case keeps, so only the sender's bound of 10
    // acts here.
    KeptBytes kept(10, 100);
    auto p = pieces(100, c.lengths);
    kept.keep(kA, true, p);
    EXPECT_EQ(kept.bytes(), c.bytes_left) << c.name;
    EXPECT_EQ(kept.bytes_of(kA, true), c.bytes_left) << c.name;
    EXPECT_EQ(taken(kept, kA, true), c.left) << c.name;
    EXPECT_EQ(kept.bytes(), 0u) << c.name << ": taken, kept no more";
    EXPECT_TRUE(taken(kept, kA, true).empty()) << c.name;
  }
}

TEST(KeptBytes, PastTheBoundOfAllTheSenderThatKeptMostLosesItsOldest) {
  // Here the sender's bound is the one out of reach, and the total of 12 decides.
  KeptBytes kept(100, 12);
  auto a = pieces(0, {4, 4});
  kept.keep(kA, true, a);
  auto b = pieces(500, {2});
  kept.keep(kB, false, b);
  auto more = pieces(502, {3});
  kept.keep(kB, false, more);  // 13 in all: the first sender, with 8, gives up 4
  EXPECT_EQ(kept.bytes(), 9u);
  EXPECT_EQ(kept.bytes_of(kA, true), 4u);
  EXPECT_EQ(kept.bytes_of(kB, false), 5u);
  // The loss falls on the sender holding most, not on the one whose 3 new bytes passed the bound:
  // the piece at 0 is gone and the one at 4 now follows a hole.
  EXPECT_EQ(taken(kept, kA, true), (std::vector<Taken>{{4, true}}));
  EXPECT_EQ(taken(kept, kB, false), (std::vector<Taken>{{500, false}, {502, false}}));
}

TEST(KeptBytes, AConnectionsTwoSendersAreApartAndForgottenTogether) {
  // The four pieces make 5 + 3 + 7 + 2 = 17 bytes, well within both bounds, so bytes leave only by
  // take or forget.
  KeptBytes kept(100, 100);
  auto server = pieces(10, {5});
  auto client = pieces(90, {3});
  kept.keep(kA, false, server);
  kept.keep(kA, true, client);
  auto other_client = pieces(0, {7});
  auto other_server = pieces(200, {2});
  kept.keep(kB, true, other_client);
  kept.keep(kB, false, other_server);
  EXPECT_EQ(kept.bytes_of(kA, false), 5u);
  EXPECT_EQ(kept.bytes_of(kA, true), 3u);
  EXPECT_EQ(taken(kept, kB, true), (std::vector<Taken>{{0, false}}));
  EXPECT_EQ(kept.bytes(), 10u) << "the other sender's stay";
  // Forgetting needs only the key and drops both directions, 5 + 3 of the 10 bytes left. The 2
  // that remain belong to the other connection.
  kept.forget(kA);
  EXPECT_EQ(kept.bytes(), 2u);
  EXPECT_TRUE(taken(kept, kA, true).empty());
  EXPECT_TRUE(taken(kept, kA, false).empty());
  EXPECT_EQ(taken(kept, kB, false), (std::vector<Taken>{{200, false}}));
  EXPECT_EQ(kept.bytes(), 0u);
}

}  // namespace
