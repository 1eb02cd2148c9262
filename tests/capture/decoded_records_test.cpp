// The decoders on their own: byte fixtures in, the typed records they hand to
// the sink out, in order, with no combat storage behind them.
#include <gtest/gtest.h>

#include "gamedata/lookup.hpp"

#include "support/abnormal_messages.hpp"
#include "support/identity_records.hpp"
#include "support/recording_sink.hpp"
#include "support/stream_builder.hpp"

namespace quorrix {
namespace {

using namespace qxtest;
using Lines = std::vector<std::string>;

// Both ids are above 100, since a hit whose actor is 50 is expected to give no record. The two-hit
// case uses kBoss + 1 and kPlayer + 1, so that a record mixing up the pairs would show.
constexpr std::uint32_t kBoss = 5000;
constexpr std::uint32_t kPlayer = 700;
constexpr std::uint32_t kSkill = 11'010'000;
constexpr std::uint32_t kDot = 1'234'567;

// The body is three varints in a row. The 0x921B cases pass the entity first, 0 second and the
// maximum HP third.
ByteVec short_message(std::uint16_t opcode, std::uint32_t entity, std::uint32_t second, std::uint32_t third) {
  return message(opcode, cat({varint(entity), varint(second), varint(third)}));
}

// A case with an empty list asserts that its frame gives no record at all. Periodic messages carry
// the skill code times 100: kSkill * 100 is 1,101,000,000, which still fits 32 bits, and must come
// out as 11010000.
TEST(DecodedRecords, OneFrameEach) {
  struct Case {
    const char* what;
    ByteVec frame;
    Lines records;
  };
  // Several neighbours differ in one value, which shows what decides: 11 in a periodic message
  // gives a heal and 2 a hit, 3 in a death gives "killed" and 7 "summon-muted", and 0x3623 counts
  // as a zone change with a body of 0 but not of 1.
  const Case cases[] = {
      {"plain hit", damage_message({hit(kBoss, kPlayer, kSkill, 100)}),
       {"hit 700>5000 skill 11010000 damage 100"}},
      {"two hits keep their order",
       damage_message({hit(kBoss, kPlayer, kSkill, 100), hit(kBoss + 1, kPlayer + 1, kSkill, 7)}),
       {"hit 700>5000 skill 11010000 damage 100", "hit 701>5001 skill 11010000 damage 7"}},
      {"an id below 100 is no entity", damage_message({hit(kBoss, 50, kSkill, 100)}), {}},
      {"self hit of a non-player", damage_message({hit(kBoss, kBoss, kSkill, 500)}), {}},
      {"heal tick", periodic_message(kPlayer, 11, kPlayer, kSkill * 100, 300),
       {"heal 700 skill 11010000 amount 300 periodic"}},
      {"damage tick of a listed DoT", periodic_message(kBoss, 2, kPlayer, kDot * 100, 40),
       {"hit 700>5000 skill 1234567 damage 40 dot"}},
      {"damage tick of an unlisted skill", periodic_message(kBoss, 2, kPlayer, (kDot + 1) * 100, 40), {}},
      {"maximum HP", short_message(0x921B, kBoss, 0, 90'000), {"max-hp 5000 90000"}},
      {"maximum HP out of range", short_message(0x921B, kBoss, 0, 50'000'001), {}},
      {"death", death(kBoss, 3), {"abnormal-gone 5000", "killed 5000"}},
      {"summon leaves", death(kBoss, 7), {"abnormal-gone 5000", "summon-muted 5000"}},
      {"zone change", message(0x3623, bytes({0})), {"zone-change"}},
      {"no zone change", message(0x3623, bytes({1})), {}},
      {"map", message(0x3621, cat({repeat(0, 4), u32le(42)})), {"abnormal-map-load", "map 42"}},
      {"party scope", message(0x3806, cat({varint(kPlayer), bytes({0})})), {"party-scope 700"}},
      {"own stats", own_entity(kPlayer), {"abnormal 3 entity 700", "own-stats 700"}},
      {"a resource skill's hit is decoded but not recorded; the next record is",
       damage_message({hit(kBoss, kPlayer, 5002, 300), hit(kBoss, kPlayer, kSkill, 100)}),
       {"hit 700>5000 skill 11010000 damage 100"}},
      {"a tagged name after its entity", message(0x1234, Writer().u8(0x36).varint(6000).u8(0x07).named("Mira")),
       {"loot-name 6000 Mira"}},
      {"a loot record", message(0x1234, loot_record(5000, 6000, 1001, "Mira")), {"loot 5000 by 6000 Mira server 1001"}},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, so that no entity, name or map learned from one frame can
    // change the records of the next.
    RecordingDecoder d;
    // Only kDot is listed, so a tick of 123,456,700 is recorded as skill 1234567, while one of
    // (kDot + 1) * 100 gives nothing.
    d.processor.dot_ids = {kDot};
    EXPECT_EQ(d.feed(c.frame), c.records) << c.what;
  }
}

// The frame has the shape of the table's self hit of a non-player, which gives no record. Here the
// sink counts the entity among its players, and the same kind of hit becomes a heal.
TEST(DecodedRecords, SelfHealOfAPlayer) {
  RecordingDecoder d;
  d.sink->players = {kPlayer};
  EXPECT_EQ(d.feed(damage_message({hit(kPlayer, kPlayer, kSkill, 500)})),
            (Lines{"heal 700 skill 11010000 amount 500"}));
}

// Three frames on the outside give four records. The maximum HP stands before the inner bundle, so
// it must come between the hits of 1 and 2: a bundle is worked through where it stands, not after
// the plain frames.
TEST(DecodedRecords, BundledFramesComeInStreamOrder) {
  RecordingDecoder d;
  const ByteVec stream = cat({
      damage_message({hit(kBoss, kPlayer, kSkill, 1)}),
      bundle(cat({short_message(0x921B, kBoss, 0, 900), bundle(damage_message({hit(kBoss, kPlayer, kSkill, 2)}))})),
      message(0x3623, bytes({0})),
  });
  EXPECT_EQ(d.feed(stream), (Lines{"hit 700>5000 skill 11010000 damage 1", "max-hp 5000 900",
                                   "hit 700>5000 skill 11010000 damage 2", "zone-change"}));
}

// The damage tells where a hit came from: 3 for the inner bundle, 4 for the outer one after it, 5
// for the second bundle. Bytes overwritten by a deeper or later unpacking would change a line or
// lose it.
TEST(DecodedRecords, BundlesKeepTheirBytesThroughNestingAndReuse) {
  RecordingDecoder d;
  // The inner bundle unpacks larger than the outer one that holds it, and the
  // outer one goes on after it; the second bundle is smaller than the first.
  ByteVec many;
  for (std::uint32_t i = 0; i < 30; ++i) many = cat({many, damage_message({hit(kBoss, kPlayer, kSkill, 3)})});
  const ByteVec stream = cat({
      bundle(cat({bundle(many), damage_message({hit(kBoss, kPlayer, kSkill, 4)}), short_message(0x921B, kBoss, 0, 900)})),
      bundle(damage_message({hit(kBoss, kPlayer, kSkill, 5)})),
  });
  // 30 hits from the inner bundle and the three records after them make 33 lines, compared with
  // their order.
  Lines expected(30, "hit 700>5000 skill 11010000 damage 3");
  for (const char* line : {"hit 700>5000 skill 11010000 damage 4", "max-hp 5000 900", "hit 700>5000 skill 11010000 damage 5"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(d.feed(stream), expected);
}

// Code 11010007 is reported as 11010000 when the table gives both the same name, and as itself
// when the table is empty or the names differ.
TEST(DecodedRecords, SkillCodesFollowTheNameTableWhenItIsReplaced) {
  // One decoder serves all the steps, so an answer remembered from an earlier table would fail the
  // next step.
  RecordingDecoder d;
  const ByteVec strike = damage_message({hit(kBoss, kPlayer, 11'010'007, 10)});
  const std::pair<const char*, const char*> steps[] = {
      {R"({})", "hit 700>5000 skill 11010007 damage 10"},
      {R"({"11010000": "Strike", "11010007": "Strike"})", "hit 700>5000 skill 11010000 damage 10"},
      {R"({"11010000": "Strike", "11010007": "Strike II"})", "hit 700>5000 skill 11010007 damage 10"},
  };
  for (const auto& [names, line] : steps) {
    load_skill_names(*d.skills, names);
    EXPECT_EQ(d.feed(strike), (Lines{line})) << names;
  }
}

}  // namespace
}  // namespace quorrix
