/*
 * Drives the stream processor with whole byte streams and checks what reaches the storage: damage
 * rows, heals, names, maximum HP, deaths and abnormals. Each fixture joins a processor to a
 * storage, and feed returns how many bytes were used up. Frames are split off first, bundles are
 * opened in place, and the records inside act on the storage in stream order, so an earlier record
 * can change how a later one is read. Several tests therefore send the same frames in different
 * groupings and expect the same result. Time comes from the processor's override when one is set
 * and otherwise from the clock.
 */
#include "decode/stream_processor.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "combat/abnormal_tracker.hpp"
#include "combat/nicknames.hpp"
#include "decode/framing.hpp"
#include "decode/messages/damage.hpp"
#include "decode/packet_accumulator.hpp"
#include "support/abnormal_messages.hpp"
#include "support/decoder_fixture.hpp"
#include "support/identity_records.hpp"
#include "support/stream_builder.hpp"

namespace quorrix {
namespace {

using namespace qxtest;

// Each round wraps the result of the one before, so the original frames end up innermost; with 0
// levels they come back unchanged.
ByteVec nest(ByteVec frames, int levels) {
  for (int i = 0; i < levels; ++i) frames = bundle(frames);
  return frames;
}

// The message is cut after 5 bytes. The first call finds no whole frame, returns false and must
// leave all 5 bytes in the accumulator, because the tail makes sense only behind them. The 00
// after the message is filler and has to be used up too, or the accumulator would not be empty.
TEST(StreamProcessor, FeedStreamWaitsForCompleteFrames) {
  DecoderFixture f;
  PacketAccumulator acc(65'536);
  const ByteVec msg = damage_message({hit(kBoss, kPlayer, kSkill, 100)});
  const ByteVec head(msg.begin(), msg.begin() + 5);
  const ByteVec tail = cat({ByteVec(msg.begin() + 5, msg.end()), bytes({0x00})});
  EXPECT_FALSE(feed_stream(acc, head, f.processor));
  EXPECT_EQ(acc.size(), head.size());
  EXPECT_EQ(f.target_count(), 0u);
  EXPECT_TRUE(feed_stream(acc, tail, f.processor));
  EXPECT_TRUE(acc.empty());
  EXPECT_EQ(f.total(kBoss), 100);
}

TEST(StreamProcessor, TinyFramesAreHarmless) {
  DecoderFixture f;
  // In these short frames the length value is the body size plus 4: 05 heads one body byte and 06
  // heads two. Bodies this small cannot hold a full opcode and a record, but they are still
  // counted as used.
  EXPECT_EQ(f.feed(bytes({0x05, 0x38, 0x06, 0x04, 0x38})), 5u);  // bodies of 1 and 2 bytes
  EXPECT_EQ(f.target_count(), 0u);
}

TEST(StreamProcessor, BundlesUnpackToFourLevels) {
  for (int levels = 1; levels <= 5; ++levels) {
    DecoderFixture f;
    f.feed(nest(damage_message({hit(kBoss, kPlayer, kSkill, 100)}), levels));
    // Each depth gets a fresh fixture, so the totals do not add up. The hit counts down to four
    // levels; the fifth bundle is not opened and its hit is lost.
    EXPECT_EQ(f.total(kBoss), levels <= 4 ? 100 : 0) << levels << " levels";
  }
}

TEST(StreamProcessor, MixedStreamOfFramesBundlesAndFiller) {
  DecoderFixture f;
  const ByteVec stream = cat({
      repeat(0, 3),
      damage_message({hit(kBoss, kPlayer, kSkill, 10)}),
      repeat(0, 2),
      bundle(cat({damage_message({hit(kBoss, kPlayer, kSkill, 20)}),
                  bundle(damage_message({hit(kBoss, kPlayer + 1, 12'010'000, 30)}))})),
      damage_message({hit(kBoss, kPlayer, kSkill, 40)}),
  });
  EXPECT_EQ(f.feed(stream), stream.size());
  EXPECT_EQ(f.total(kBoss), 100);
  // The 10, the 20 from the bundle and the 40 share one row, which makes 3 hits. The 30 from the
  // inner bundle belongs to kPlayer + 1 and only adds to the target's total of 100.
  EXPECT_EQ(f.row(kBoss, kPlayer, kSkill)->hits, 3);
  EXPECT_EQ(f.target(kBoss)->actors.at(kPlayer + 1).class_id, 1);
}

TEST(StreamProcessor, BundleMarkerGivesPlaceholderHitsTheirSkill) {
  DecoderFixture f;
  f.name_skills(R"({"14010000": "Arrow"})");
  // A frame holding the tiny marker frame 08 3B 38 00 00, then 38, the actor, one
  // byte and the skill.
  const ByteVec marker = message(0x1111, cat({frame(bytes({0x3B, 0x38, 0x00, 0x00})), bytes({0x38}), varint(kPlayer),
                                              bytes({0x00}), u32le(14'010'000)}));
  DamageRecord placeholder = hit(kBoss, kPlayer, kPlaceholderSkill, 0);
  placeholder.values = {1, 5'000, 2, 1'000, 1'000};
  // The marker must come before the hit in the same bundle, since it sets the context from which
  // the placeholder hit takes its skill.
  f.feed(bundle(cat({marker, damage_message({placeholder})})));
  auto row = f.row(kBoss, kPlayer, 14'010'000);
  ASSERT_TRUE(row);
  // The smallest hit equals 5'000 less the two values of 1'000, while the damage keeps the full
  // 5'000.
  EXPECT_EQ(row->min_damage, 3'000);
  EXPECT_EQ(row->damage, 5'000);
  // The context ends with its bundle; if it stayed set, placeholder hits in later frames would be
  // given this skill.
  EXPECT_FALSE(f.processor.bundle_context);

  // Outside a bundle there is no context: the placeholder skill stays.
  DecoderFixture g;
  // The skill name is loaded here as well, so the missing bundle is the only difference from the
  // first half.
  g.name_skills(R"({"14010000": "Arrow"})");
  g.feed(cat({marker, damage_message({placeholder})}));
  EXPECT_FALSE(g.row(kBoss, kPlayer, 14'010'000));
  EXPECT_TRUE(g.row(kBoss, kPlayer, kPlaceholderSkill));
}

// Two name records for one entity in one frame, wherever the frame holds them:
// the later one names it, and the earlier name is no one's.
TEST(StreamProcessor, TwoNameRecordsForOneEntityInOneFrameTheLaterNamesIt) {
  constexpr std::uint32_t kEntity = 4321;
  // The bytes 44 36 are opcode 0x3644 in little-endian order. No length stands before them, so
  // this record can be found only by searching inside the frame that holds it.
  const ByteVec embedded_second = Writer().raw({0x44, 0x36}).raw(entity_name(kEntity, "Brinna"));
  struct Case {
    const char* what;
    ByteVec frame;
  } cases[] = {
      {"the frame's own record, then one inside it",
       message(0x3644, Writer().raw(entity_name(kEntity, "Aria")).fill(2, 0x11).raw(embedded_second))},
      {"both inside a frame of another kind",
       message(0x0101, Writer().fill(2, 0x11).raw({0x45, 0x36}).raw(entity_name(kEntity, "Aria")).raw(embedded_second))},
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    f.feed(c.frame);
    EXPECT_EQ(nickname_of(*f.storage, kEntity), "Brinna") << c.what;
    // The lookup from name to entity must drop the old name as well, or Aria would still lead to
    // an entity now called Brinna.
    EXPECT_EQ(entity_of_nickname(*f.storage, "Aria"), std::nullopt) << c.what;
  }
}

TEST(StreamProcessor, MaximumHp) {
  struct Case {
    std::uint32_t entity;
    std::uint32_t value;
    std::optional<std::int32_t> stored;
  };
  // 50'000'000 is still stored and one more is refused. Entity 99 and entity 10'000'000 are
  // refused whatever their value, although both values here are small.
  const Case cases[] = {
      {kBoss, 50'000'000, 50'000'000}, {99, 1'000, std::nullopt}, {kBoss, 50'000'001, std::nullopt},
      {10'000'000, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    f.feed(message(0x921B, cat({varint(c.entity), varint(0), varint(c.value)})));
    EXPECT_EQ(f.storage->max_hp_of(c.entity), c.stored) << c.entity << " " << c.value;
  }
}

TEST(StreamProcessor, DeathStates) {
  struct Case {
    std::uint16_t opcode;
    std::uint32_t state;
    bool killed;
  };
  // State 3 means a kill under both opcodes; 7 and 2 leave the entity alive.
  const Case cases[] = {{0x3641, 3, true}, {0x3642, 3, true}, {0x3641, 7, false}, {0x3642, 2, false}};
  for (const auto& c : cases) {
    DecoderFixture f;
    f.feed(message(c.opcode, cat({varint(kBoss), varint(0), varint(c.state)})));
    EXPECT_EQ(f.storage->was_killed_in_combat(kBoss), c.killed) << c.opcode << " " << c.state;
  }
}

TEST(StreamProcessor, EventsCarryTheTimeOverrideAndRisingSequenceIds) {
  DecoderFixture f;
  f.processor.time_override = 1'700'000'123'456;
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 10)}));
  EXPECT_EQ(f.target(kBoss)->first_hit_ms, 1'700'000'123'456);
  const auto a = new_damage_event();
  const auto b = new_damage_event(f.processor);
  // Both forms of new_damage_event draw on one rising sequence, so events can be ordered even when
  // the override gives them equal times.
  EXPECT_GT(b.seq, a.seq);
  EXPECT_EQ(b.timestamp, 1'700'000'123'456u);
}

TEST(StreamProcessor, HitsOfAChunkAreSeenByItsLaterQuestions) {
  // The player's first hit makes it a player; its self record after it is then
  // a heal, whether both come in one chunk, one bundle or two chunks.
  const ByteVec first = damage_message({hit(kBoss, kPlayer, kSkill, 900)});
  const ByteVec self = damage_message({hit(kPlayer, kPlayer, kSkill, 500)});
  // All three groupings must give 900 damage and a 500 heal. If hits were gathered and applied
  // only at the end of a chunk, the self record would be judged before the player was known.
  const std::vector<std::pair<const char*, std::vector<ByteVec>>> cases = {
      {"one chunk", {cat({first, self})}},
      {"one bundle", {bundle(cat({first, self}))}},
      {"two chunks", {first, self}},
  };
  for (const auto& [what, chunks] : cases) {
    DecoderFixture f;
    for (const ByteVec& chunk : chunks) f.feed(chunk);
    EXPECT_EQ(f.total(kBoss), 900) << what;
    EXPECT_EQ(f.heal_total(kPlayer, kSkill, 0), 500) << what;
  }
}

TEST(StreamProcessor, AbnormalTrackerSeesEveryChunkAsIfFedFrameByFrame) {
  // Frames that say nothing about abnormals may be skipped inside a chunk; the
  // sweep of expired entries and the pruning must still run when due.
  constexpr std::int64_t T = 1'750'000'000'000;
  Abnormal soon;
  soon.instance = 1;
  Abnormal later;
  later.instance = 2;
  const ByteVec quiet = cat({message(0x1111, {}), damage_message({hit(kBoss, kPlayer, kSkill, 10)})});
  struct Chunk {
    std::int64_t at;
    ByteVec frames;
  };
  // The first abnormal runs out at T + 1'000, and the chunk times fall before and after its sweep
  // is due. Half an hour is 1'800'000 ms, so at T + 1'900'000 an interval that ended at T + 1'000
  // is 1'899'000 ms old and due for pruning.
  const std::vector<std::pair<const char*, std::vector<Chunk>>> cases = {
      {"sweep due in a quiet chunk",
       {{T, cat({applied(timed(soon, 1'000, T + 1'000)), quiet})}, {T + 3'001, quiet}, {T + 3'500, quiet}}},
      {"quiet frames before and after an abnormal",
       {{T, cat({quiet, applied(timed(soon, 1'000, T + 1'000)), quiet, applied(later), quiet})},
        {T + 2'500, cat({quiet, quiet})}, {T + 3'100, quiet}}},
      {"pruned after half an hour", {{T, cat({applied(timed(soon, 1'000, T + 1'000)), quiet})},
                                     {T + 5'000, quiet}, {T + 1'900'000, quiet}, {T + 1'900'001, quiet}}},
  };
  for (const auto& [what, chunks] : cases) {
    DecoderFixture f;
    AbnormalTracker expected;
    for (const Chunk& c : chunks) {
      ClockOverrideGuard clock(c.at);
      f.feed(c.frames);
      // The reference tracker gets every frame of the chunk at the chunk's time, with nothing
      // skipped, so any wrong shortcut in the processor shows up as a difference.
      for (const FrameSpan& span : split_frames_lenient(c.frames).spans) {
        expected.on_packet(c.at, frame_bytes(c.frames, span));
      }
    }
    auto tracker = f.storage->abnormals();
    EXPECT_EQ(tracker->intervals(), expected.intervals()) << what;
    EXPECT_EQ(tracker->active(), expected.active()) << what;
  }
}

TEST(StreamProcessor, WithoutATimeOverrideEachChunkReadsTheClock) {
  DecoderFixture f;
  // The override has to be emptied, because a set one would be used in place of the clock.
  f.processor.time_override.reset();
  {
    // The inner scope ends the first clock override before the second begins 4'000 ms later. The
    // first hit time must stay where it was while the last hit time moves on.
    ClockOverrideGuard clock(1'700'000'000'000);
    f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 10), hit(kBoss, kPlayer, kSkill, 20)}));
  }
  ClockOverrideGuard clock(1'700'000'004'000);
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 30)}));
  EXPECT_EQ(f.target(kBoss)->first_hit_ms, 1'700'000'000'000);
  EXPECT_EQ(f.target(kBoss)->last_hit_ms, 1'700'000'004'000);
  EXPECT_EQ(f.total(kBoss), 60);
}

}  // namespace
}  // namespace quorrix
