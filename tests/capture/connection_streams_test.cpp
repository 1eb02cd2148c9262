// A connection's stream stamps what it decodes with the replay's own time when a
// replay gives one (a packet capture replayed long after it was made), and after a
// restart reads no frame across the bytes that never came.
#include "pipeline/connection_streams.hpp"

#include <gtest/gtest.h>

#include "support/live_stream.hpp"
#include "support/stream_builder.hpp"

namespace {

using namespace quorrix;

TEST(ConnectionStreams, AReplayStampsEachPayloadWithItsOwnTime) {
  auto storage = std::make_shared<DataStorage>();
  const std::uint64_t packet_time = 1'700'000'000'000;
  auto stream = decoding_stream_factory(storage, std::make_shared<SkillNameTable>(), std::make_shared<NpcTable>(), {},
                                        /*stamp_capture_time=*/true)();
  stream->feed(testlive::damage_frame(), packet_time);
  stream->feed(testlive::damage_frame(), packet_time + 4'000);
  const auto target = storage->target_record_of(testlive::kTarget);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->total_damage, 2 * testlive::kDamage);
  EXPECT_EQ(target->first_hit_ms, 1'700'000'000'000);
  EXPECT_EQ(target->last_hit_ms, 1'700'000'004'000);
}

// The head of a frame is held for its rest; after a restart the next bytes begin a frame of their own.
TEST(ConnectionStreams, ARestartDropsTheHeadOfAFrameWhoseRestNeverCame) {
  testlive::LiveDecoder decoder;
  auto stream = decoder.factory()();
  const auto frame = testlive::damage_frame();
  const std::span<const std::uint8_t> whole(frame);
  stream->feed(whole.first(frame.size() / 2), 0);
  stream->restart();
  stream->feed(whole, 0);
  const auto target = decoder.storage->target_record_of(testlive::kTarget);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->total_damage, testlive::kDamage);
  EXPECT_EQ(target->actors.size(), 1u);
}

// A stream met mid-way (its first bytes, or those after a hole) decodes nothing
// until a frame is confirmed: the tail of a cut frame whose bytes read as a
// 2,440-byte length is not waited on, and its damage-like bytes are not read.
TEST(ConnectionStreams, AStreamMetMidwayStartsAtAConfirmedFrame) {
  using namespace qxtest;
  const ByteVec cut_tail = cat({bytes({0x88, 0x13, 0x00}), damage_message({hit(testlive::kTarget, testlive::kActor,
                                                                               11'010'000, 90'000)})});
  const ByteVec frames = cat({testlive::damage_frame(), testlive::damage_frame(), testlive::damage_frame()});
  for (const bool after_restart : {false, true}) {
    testlive::LiveDecoder decoder;
    auto stream = decoder.factory()();
    if (after_restart) {
      stream->feed(testlive::damage_frame(), 0);
      stream->restart();
    }
    // The cut frame's tail ends in what looks like a damage message; the segment starts there.
    const ByteVec cut_head(cut_tail.begin(), cut_tail.begin() + 4);
    stream->feed(cut_head, 0);
    stream->feed(ByteVec(cut_tail.begin() + 4, cut_tail.end() - 1), 0);
    stream->feed(frames, 0);
    const auto target = decoder.storage->target_record_of(testlive::kTarget);
    ASSERT_TRUE(target) << after_restart;
    EXPECT_EQ(target->total_damage, (after_restart ? 4 : 3) * testlive::kDamage) << after_restart;
  }
}

// What the stream consumes before a frame is confirmed is bytes skipped, no proof
// that the connection carries the game; from the confirmed frame on it is.
TEST(ConnectionStreams, ItReadsFramesOnlyFromAConfirmedOne) {
  testlive::LiveDecoder decoder;
  auto stream = decoder.factory()();
  EXPECT_FALSE(stream->reading_frames());
  stream->feed(qxtest::bytes({0x88, 0x13, 0x00, 0x9A}), 0);
  EXPECT_FALSE(stream->reading_frames());
  stream->feed(testlive::damage_frame(), 0);
  EXPECT_TRUE(stream->reading_frames());
  stream->restart();
  EXPECT_FALSE(stream->reading_frames());
}

}  // namespace
