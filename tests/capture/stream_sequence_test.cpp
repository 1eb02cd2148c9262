// Where each captured segment falls in its direction's byte stream: bytes had
// before are left out, a hole is noticed, and the numbers wrap at 2^32.
#include "pipeline/stream_sequence.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorrix::StreamSequence;

struct Step {
  std::uint32_t seq;
  std::size_t length;
  std::size_t seen;  // expected: leading bytes already had
  bool gap;          // expected: bytes before it never came
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

constexpr std::uint32_t kTop = 0xFFFF'FFFF;  // the last sequence number before the wrap
constexpr std::uint32_t kFar = StreamSequence::kMaxBehind;

TEST(StreamSequence, EachSegmentsNewBytesAndHoles) {
  const Case cases[] = {
      {"in order", {{1000, 10, 0, false}, {1010, 5, 0, false}, {1015, 1, 0, false}}},
      {"the first segment sets the start, wherever it is", {{kTop - 100, 3, 0, false}, {kTop - 97, 3, 0, false}}},
      {"a whole segment again, then the stream goes on",
       {{1000, 10, 0, false}, {1000, 10, 10, false}, {1010, 5, 0, false}}},
      {"an older piece inside what was had", {{1000, 10, 0, false}, {1003, 4, 4, false}, {1010, 1, 0, false}}},
      {"part again, part new", {{1000, 10, 0, false}, {1005, 10, 5, false}, {1015, 1, 0, false}}},
      {"a hole", {{1000, 10, 0, false}, {1020, 5, 0, true}, {1025, 5, 0, false}}},
      {"after a hole the bytes before it are old", {{1000, 10, 0, false}, {1020, 5, 0, true}, {1005, 10, 10, false}}},
      {"in order across the wrap", {{kTop - 7, 8, 0, false}, {0, 4, 0, false}, {4, 2, 0, false}}},
      {"a segment across the wrap, then one after it", {{kTop - 3, 8, 0, false}, {4, 4, 0, false}}},
      {"a segment from before the wrap again", {{kTop - 3, 8, 0, false}, {4, 4, 0, false}, {kTop - 1, 10, 10, false}}},
      {"part again across the wrap", {{kTop - 3, 4, 0, false}, {kTop - 1, 6, 2, false}, {4, 1, 0, false}}},
      {"a hole across the wrap", {{kTop - 15, 8, 0, false}, {2, 3, 0, true}, {5, 1, 0, false}}},
      {"as far behind as a retransmission goes", {{2'000'000, 10, 0, false}, {2'000'010 - kFar, 1, 1, false}}},
      {"further behind: a new stream on the same ports",
       {{2'000'000, 10, 0, false}, {2'000'010 - kFar - 1, 4, 0, true}, {2'000'013 - kFar, 2, 0, false}}},
  };
  for (const auto& c : cases) {
    StreamSequence sequence;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const auto place = sequence.place(s.seq, s.length);
      EXPECT_EQ(place.seen, s.seen) << c.name << ", segment " << i;
      EXPECT_EQ(place.gap, s.gap) << c.name << ", segment " << i;
    }
  }
}

}  // namespace
