// A connection's stream stamps what it decodes with the replay's own time when a
// replay gives one (a packet capture replayed long after it was made), and after a
// restart reads no frame across the bytes that never came.
#include "pipeline/connection_streams.hpp"

#include <gtest/gtest.h>

#include "support/live_stream.hpp"

namespace {

using namespace quorrix;

TEST(ConnectionStreams, AReplayStampsEachPayloadWithItsOwnTime) {
  auto storage = std::make_shared<DataStorage>();
  std::uint64_t packet_time = 1'700'000'000'000;
  auto stream = decoding_stream_factory(storage, std::make_shared<SkillNameTable>(), std::make_shared<NpcTable>(), {},
                                        [&] { return std::optional<std::uint64_t>(packet_time); })();
  stream->feed(testlive::damage_frame());
  packet_time += 4'000;
  stream->feed(testlive::damage_frame());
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
  stream->feed(whole.first(frame.size() / 2));
  stream->restart();
  stream->feed(whole);
  const auto target = decoder.storage->target_record_of(testlive::kTarget);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->total_damage, testlive::kDamage);
  EXPECT_EQ(target->actors.size(), 1u);
}

}  // namespace
