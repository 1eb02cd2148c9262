/*
 * Feeds hand-built damage, carrier and periodic messages to a decoder and checks the rows, totals
 * and heals that reach its storage. The builders turn a record into wire bytes, the fixture runs
 * them through the stream processor, and lookups by target, actor and skill read the result.
 * Storage adds up over a fixture's life, so table-driven tests make a new one for each case, while
 * others feed one fixture in a deliberate order, such as a first hit that makes the actor a known
 * player. Many cases put a second record or frame behind the tested one, to show where reading
 * stopped.
 */
#include "decode/messages/damage.hpp"

#include <gtest/gtest.h>

#include "combat/players.hpp"
#include "support/decoder_fixture.hpp"
#include "support/stream_builder.hpp"

namespace quorrix {
namespace {

using namespace qxtest;

// Without separators the decoder stops after the first record, so the first feed adds 100 and
// loses the 200. The second feed adds both to the same row: 100 + 100 + 200 = 400 in 3 hits.
TEST(DamageMessage, RecordsNeedSeparators) {
  DecoderFixture f;
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 100), hit(kBoss, kPlayer, kSkill, 200)}, /*separated=*/false));
  EXPECT_EQ(f.total(kBoss), 100);
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 100), hit(kBoss, kPlayer, kSkill, 200)}));
  EXPECT_EQ(f.total(kBoss), 400);
  EXPECT_EQ(f.row(kBoss, kPlayer, kSkill)->hits, 3);
}

// A wire code of 3'000'005 is recorded as ten times itself plus one, 30'000'051, while 999'999 is
// kept as it is. Codes 0, 1'000'000, 2'500'000 and 300'000'000 are refused.
TEST(DamageMessage, SkillCodeConversionAndLimits) {
  struct Case {
    std::uint32_t wire;
    std::optional<std::uint32_t> recorded;
  };
  const Case cases[] = {
      {3'000'005, 30'000'051}, {2'500'000, std::nullopt}, {300'000'000, std::nullopt},
      {1'000'000, std::nullopt}, {999'999, 999'999},       {0, std::nullopt},
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    // A second record after the tested one shows whether the message ended there.
    f.feed(damage_message({hit(kBoss, kPlayer, c.wire, 100), hit(kBoss + 1, kPlayer, kSkill, 1)}));
    if (c.recorded) {
      ASSERT_TRUE(f.row(kBoss, kPlayer, *c.recorded)) << c.wire;
      EXPECT_EQ(f.total(kBoss + 1), 1) << c.wire;
    } else {
      // No target at all means the valid record on kBoss + 1 was dropped too: a refused skill code
      // ends the whole message, not just its own record.
      EXPECT_EQ(f.target_count(), 0u) << c.wire;
    }
  }
}

TEST(DamageMessage, FlagBlockSizes) {
  struct Case {
    std::uint32_t flags;
    ByteVec block;  // empty: the builder's zero block of the flags' size
    std::size_t expected_size;
  };
  // With 0x04 as the base of 8 bytes, bit 0 adds 4 and bit 1 adds 2, so 0x07 gives 14. The last
  // case grows from 10 to 11 because 300 does not fit in a one-byte varint.
  const Case cases[] = {
      {0x04, {}, 8},
      {0x05, {}, 12},
      {0x06, {}, 10},
      {0x07, {}, 14},
      {0x06, hit_flag_block(0x06, 0, 0, 300), 11},  // two-byte varint after F
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    DamageRecord r = hit(kBoss, kPlayer, kSkill, 4321);
    r.flags = c.flags;
    r.block = c.block;
    // The plain hit already carries an 8-byte block, so the expected difference is the block's
    // size less 8. This checks the builder before the decoder is judged by its bytes.
    ASSERT_EQ(encode_record(r).size(), encode_record(hit(kBoss, kPlayer, kSkill, 4321)).size() + c.expected_size - 8);
    f.feed(damage_message({r}));
    EXPECT_EQ(f.total(kBoss), 4321) << "flags " << c.flags;
  }
}

// Bit 7 yields no code: 0x81 gives just the 2 of bit 0. The seven low bits give seven codes, which
// skip 6.
TEST(DamageMessage, HitFlagCodesInOrder) {
  EXPECT_EQ(hit_flag_codes(0x81), (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(hit_flag_codes(0x7F), (std::vector<std::uint8_t>{2, 3, 4, 5, 7, 8, 9}));
  DecoderFixture f;
  DamageRecord r = hit(kBoss, kPlayer, kSkill, 900);
  r.flags = 0x06;
  r.kind = 3;
  r.block = hit_flag_block(0x06, 0x81, /*marker=*/2);
  f.feed(damage_message({r}));
  auto row = f.row(kBoss, kPlayer, kSkill);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->shield_block, 1);
  EXPECT_EQ(row->frontal, 1);
  EXPECT_EQ(row->crit, 1);
  EXPECT_EQ(row->back, 0);
}

// The damage is one value of the list, not a sum. Only the form with a leading 0 and two more
// values stores a scalar, kept under the actor: {0, 120'000, 900} records 900 damage and a scalar
// for kPlayer.
TEST(DamageMessage, PowerScalarAndValueForms) {
  struct Case {
    std::vector<std::uint32_t> values;
    std::int32_t damage;
    bool scalar;
  };
  const Case cases[] = {
      {{0, 120'000, 900}, 900, true},
      {{250'000, 900}, 900, false},
      {{999, 900}, 900, false},
      {{0, 900}, 900, false},  // no third value: B is the damage, no scalar
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    DamageRecord r = hit(kBoss, kPlayer, kSkill, 0);
    r.values = c.values;
    f.feed(damage_message({r}));
    EXPECT_EQ(f.total(kBoss), c.damage);
    const auto scalars = f.storage->copy_power_scalars();
    EXPECT_EQ(scalars.contains(kPlayer), c.scalar);
  }
}

// Extra hits are split out of the damage, not added on top. In the first case 3'000 less 1'000 +
// 1'000 leaves a base of 1'000, and the row's damage is still 3'000. A first value of 49 discards
// the list, whereas 50 is accepted: 3'000 - 1'050 = 1'950. With a later value of 500'001 the count
// stays at the one hit read before it, but no damage is split off.
TEST(DamageMessage, HitValuesAndTheirLimits) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> values;
    std::int32_t base_damage;
    std::int32_t multi_count;
    std::int32_t multi_damage;
  };
  const Case cases[] = {
      {"two hits summed", {3'000, 2, 1'000, 1'000}, 1'000, 2, 2'000},
      {"first value below 50", {3'000, 2, 49, 1'000}, 3'000, 0, 0},
      {"later value above the cap", {3'000, 2, 1'000, 500'001}, 3'000, 1, 0},
      {"first value at 50", {3'000, 2, 50, 1'000}, 1'950, 2, 1'050},
      // Hits that make up the whole damage are no extra hits: the damage stays whole
      // and nothing is added to it.
      {"hits equal to the damage", {3'000, 2, 1'500, 1'500}, 3'000, 2, 0},
      // A count of 26 is no count: the value after it is.
      {"count 26 gives way to the next value", {100'000, 5'000, 26, 2, 1'000, 1'000}, 3'000, 2, 2'000},
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    DamageRecord r = hit(kBoss, kPlayer, kSkill, 0);
    r.flags = 0x06;
    r.kind = 3;
    r.values = c.values;
    f.feed(damage_message({r}));
    auto row = f.row(kBoss, kPlayer, kSkill);
    ASSERT_TRUE(row) << c.what;
    // The row holds a single hit, so its minimum is the base damage left after the split.
    EXPECT_EQ(row->min_damage, c.base_damage) << c.what;
    EXPECT_EQ(row->multi_hit_hits, c.multi_count) << c.what;
    EXPECT_EQ(row->multi_hit_damage, c.multi_damage) << c.what;
    EXPECT_EQ(row->damage, c.base_damage + c.multi_damage) << c.what;
  }
}

// The limit is exclusive: 99'999'999 is the highest damage recorded. The refused value also takes
// the following hit of 5 with it, but the next message is read normally.
TEST(DamageMessage, DamageAboveLimitEndsTheMessage) {
  DecoderFixture f;
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 100'000'000), hit(kBoss, kPlayer, kSkill, 5)}));
  EXPECT_EQ(f.target_count(), 0u);
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 99'999'999)}));
  EXPECT_EQ(f.total(kBoss), 99'999'999);
}

// The two records differ only in kind, 1 for a miss and 6 for a resist. The real hit of 10 comes
// first so that hits staying at 1 shows neither is counted as a hit.
TEST(DamageMessage, MissesAndResists) {
  DecoderFixture f;
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 10)}));
  DamageRecord miss = hit(kBoss, kPlayer, kSkill, 0);
  miss.flags = 0;
  miss.values.clear();
  miss.kind = 1;
  DamageRecord resist = miss;
  resist.kind = 6;
  f.feed(damage_message({miss}));
  f.feed(damage_message({resist}));
  auto row = f.row(kBoss, kPlayer, kSkill);
  EXPECT_EQ(row->miss, 1);
  EXPECT_EQ(row->resist, 1);
  EXPECT_EQ(row->hits, 1);
}

// The hit on kBoss must come first, as it makes kPlayer a known player. A self hit of 1 is then
// dropped, one of 2 becomes a heal, and neither makes the player a target.
TEST(DamageMessage, SelfHitsBecomeHealsOfPlayers) {
  DecoderFixture f;
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 10)}));  // kPlayer uses a player skill
  ASSERT_TRUE(is_player(*f.storage, kPlayer));
  f.feed(damage_message({hit(kPlayer, kPlayer, kSkill, 1)}));
  EXPECT_EQ(f.heal_total(kPlayer, kSkill, 0), 0);
  f.feed(damage_message({hit(kPlayer, kPlayer, kSkill, 2)}));
  EXPECT_EQ(f.heal_total(kPlayer, kSkill, 0), 2);
  EXPECT_FALSE(f.target(kPlayer));
}

TEST(DamageMessage, SkillSpecsFromTheSkillCode) {
  struct Case {
    std::uint32_t skill;
    std::array<std::uint8_t, 5> specs;
  };
  // The digits before the last one pick the specs: 340 sets the third and fourth, 150 the first
  // and fifth. A digit outside 1 to 5 voids the whole set, as in 5670 or 1040, and 30'000'340 gets
  // none despite ending in 340.
  const Case cases[] = {
      {12'340'340, {0, 0, 1, 1, 0}},
      {12'345'670, {0, 0, 0, 0, 0}},
      {12'341'040, {0, 0, 0, 0, 0}},
      {30'000'340, {0, 0, 0, 0, 0}},
      {12'340'005, {0, 0, 0, 0, 0}},
      {12'340'150, {1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    f.feed(damage_message({hit(kBoss, kPlayer, c.skill, 100)}));
    auto row = f.row(kBoss, kPlayer, c.skill);
    ASSERT_TRUE(row) << c.skill;
    EXPECT_EQ(row->skill_specs, c.specs) << c.skill;
  }
}

// An extra value of 10'000'000 is ignored, but its hit still counts, so there are 2 hits and a
// regen of 77.
TEST(DamageMessage, ExtraValue) {
  DecoderFixture f;
  DamageRecord r = hit(kBoss, kPlayer, kSkill, 100);
  r.tail = cat({bytes({0x03, 0x00}), varint(77)});
  DamageRecord big = hit(kBoss, kPlayer, kSkill, 100);
  big.tail = cat({bytes({0x03, 0x00}), varint(10'000'000)});
  f.feed(damage_message({r, big}));
  auto row = f.row(kBoss, kPlayer, kSkill);
  EXPECT_EQ(row->hits, 2);
  EXPECT_EQ(row->regen, 77);
}

// A code folds into its base only if the base is named and the code has no different name of its
// own. Code 30'000'051 counts as known without any name, unlike 11'020'001.
TEST(DamageMessage, NormalisedSkillCodes) {
  DecoderFixture f;
  f.name_skills(R"({"11010000": "Strike", "11010007": "Strike", "11010050": "Strike II"})");
  EXPECT_EQ(normalize_skill_code(*f.skills, 11'010'007), 11'010'000u);  // same name as the base
  EXPECT_EQ(normalize_skill_code(*f.skills, 11'010'009), 11'010'000u);  // no name of its own
  EXPECT_EQ(normalize_skill_code(*f.skills, 11'010'050), 11'010'050u);
  EXPECT_EQ(normalize_skill_code(*f.skills, 11'020'001), 11'020'001u);  // base has no name
  EXPECT_EQ(normalize_skill_code(*f.skills, 30'000'051), 30'000'051u);
  EXPECT_TRUE(is_known_skill(*f.skills, 11'010'009));
  EXPECT_TRUE(is_known_skill(*f.skills, 30'000'051));
  EXPECT_FALSE(is_known_skill(*f.skills, 11'020'001));
  EXPECT_FALSE(is_known_skill(*f.skills, 300'000'000));
}

// Another message that carries a copy of a damage message.
ByteVec carrier(std::uint16_t opcode, const ByteVec& damage_frame) {
  // Skipping one byte assumes a one-byte frame length, so this suits only short damage messages.
  ByteVec copy(damage_frame.begin() + 1, damage_frame.end());  // from its opcode on
  return message(opcode, cat({bytes({0x11, 0x22}), copy}));
}

// The carriers' opcodes differ but the copy inside is the same, so it is the copy that identifies
// the hit: 250, not 750.
TEST(EmbeddedDamage, CopiesAreRecordedOnce) {
  DecoderFixture f;
  f.name_skills(R"({"11010000": "Strike"})");
  const ByteVec dmg = damage_message({hit(kBoss, kPlayer, kSkill, 250)});
  f.feed(carrier(0x1234, dmg));
  f.feed(carrier(0x5678, dmg));
  f.feed(carrier(0x1234, dmg));
  EXPECT_EQ(f.total(kBoss), 250);
}

// The direct hit of 10 creates the row whose miss count is read below and makes kPlayer a known
// player, so the self hit of 300 is not refused merely for want of a known player.
TEST(EmbeddedDamage, CopiesNeedAKnownSkillAndDamageAndNeverMiss) {
  DecoderFixture f;
  f.name_skills(R"({"11010000": "Strike"})");
  f.feed(damage_message({hit(kBoss, kPlayer, kSkill, 10)}));
  f.feed(carrier(0x1234, damage_message({hit(kBoss, kPlayer, 12'010'000, 250)})));  // unknown skill
  DamageRecord miss = hit(kBoss, kPlayer, kSkill, 0);
  miss.flags = 0;
  miss.values.clear();
  f.feed(carrier(0x1234, damage_message({miss})));
  DamageRecord self = hit(kPlayer, kPlayer, kSkill, 300);
  f.feed(carrier(0x1234, damage_message({self})));
  EXPECT_EQ(f.total(kBoss), 10);
  EXPECT_EQ(f.row(kBoss, kPlayer, kSkill)->miss, 0);
  EXPECT_EQ(f.heal_total(kPlayer, kSkill, 0), 0);
}

// A damage message inside another one ends where its own frame length says: the
// bytes after it are the next frame's (here its length 08, read as a hit count,
// then 38 and A5 B9 02, read as hit values), not hits of this one. A hit list
// judged implausible adds nothing, on its own or embedded.
TEST(EmbeddedDamage, ACopyEndsWithItsOwnFrame) {
  struct Case {
    const char* name;
    std::uint32_t damage;
  } cases[] = {
      {"the next frame's bytes would sum above the damage", 1'655},
      {"they would sum below it", 100'000},
  };
  // A5 B9 02 is the varint 37 + 57 * 128 + 2 * 16'384 = 40'101, and 38 is 56. Their sum, 40'157,
  // lies between the two damages tested.
  const ByteVec next_frame = frame(bytes({0x38, 0xA5, 0xB9, 0x02}));
  for (const Case& c : cases) {
    DecoderFixture f;
    f.name_skills(R"({"11010000": "Strike"})");
    f.feed(message(0x1234, cat({bytes({0x11}), damage_message({hit(kBoss, kPlayer, kSkill, c.damage)}), next_frame})));
    EXPECT_EQ(f.total(kBoss), c.damage) << c.name;
    ASSERT_TRUE(f.row(kBoss, kPlayer, kSkill)) << c.name;
    EXPECT_EQ(f.row(kBoss, kPlayer, kSkill)->multi_hit_damage, 0) << c.name;
  }
  // The same values now sit in the record's own list: 40'157 exceeds the damage of 1'655, so the
  // list is dropped and the damage stays whole.
  DecoderFixture f;
  DamageRecord r = hit(kBoss, kPlayer, kSkill, 1'655);
  r.tail = cat({varint(2), varint(56), varint(40'101)});
  f.feed(damage_message({r}));
  EXPECT_EQ(f.total(kBoss), 1'655) << "an implausible list of its own";
}

// Inserting "a" again neither grows the set nor renews its age, so "a" is still the oldest when
// "d" arrives.
TEST(EmbeddedDamage, SeenKeysEvictTheOldestAtTheLimit) {
  SeenKeys keys(3);
  for (const char* k : {"a", "b", "c", "a"}) keys.insert(k);
  EXPECT_EQ(keys.size(), 3u);
  keys.insert("d");
  EXPECT_FALSE(keys.contains("a"));
  EXPECT_TRUE(keys.contains("b"));
  EXPECT_TRUE(keys.contains("d"));
}

TEST(EmbeddedDamage, ACopyIsRecordedAgainAfterTheLimitOfNewerKeys) {
  DecoderFixture f;
  f.name_skills(R"({"11010000": "Strike"})");
  const ByteVec first = damage_message({hit(kBoss, kPlayer, kSkill, 250)});
  f.feed(carrier(0x1234, first));
  // Each damage differs so that every copy makes a new key, and the hits go to kBoss + 1 to leave
  // kBoss's total to the repeated copy.
  for (std::uint32_t i = 0; i < StreamProcessor::kSeenLimit; ++i) {
    f.feed(carrier(0x1234, damage_message({hit(kBoss + 1, kPlayer, kSkill, 100 + i)})));
  }
  EXPECT_EQ(f.processor.seen_embedded.size(), StreamProcessor::kSeenLimit);
  f.feed(carrier(0x1234, first));
  EXPECT_EQ(f.total(kBoss), 500);
}

TEST(PeriodicMessage, Ticks) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint32_t actor;
    std::uint32_t skill_field;
    std::int64_t dot_damage;  // recorded on the target as a periodic row
    std::int64_t heal;        // recorded as a heal of the actor
    std::uint8_t periodic_flag;
    bool player = false;  // the actor is known as a player by the tick's skill code alone
  };
  // The skill is the field divided by 100: 150 gives skill 1, while 99 gives 0 and is dropped.
  // Types 2 and 10 are damage, and need a skill in dot_ids and a target other than the actor.
  // Types 1 and 11 are heals, and 11 sets the periodic flag.
  const Case cases[] = {
      {"damage tick of a listed skill", 2, kPlayer, 16'010'000 * 100u, 40, 0, 0, true},
      {"type 10 is damage too", 10, kPlayer, 16'010'000 * 100u, 40, 0, 0, true},
      {"unlisted skill", 2, kPlayer, 11'010'000 * 100u, 0, 0, 0},
      {"self damage", 2, kBoss, 16'010'000 * 100u, 0, 0, 0},
      {"heal", 1, kPlayer, 150, 0, 40, 0},
      {"heal with periodic flag", 11, kPlayer, 150, 0, 40, 1},
      {"skill 0", 1, kPlayer, 99, 0, 0, 0},
      {"unknown type", 3, kPlayer, 150, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DecoderFixture f;
    f.processor.dot_ids = {16'010'000};
    f.feed(periodic_message(kBoss, c.type, c.actor, c.skill_field, 40));
    const std::uint32_t skill = c.skill_field / 100;
    auto row = f.row(kBoss, c.actor, skill, 1);
    EXPECT_EQ(row ? row->damage : 0, c.dot_damage) << c.what;
    EXPECT_EQ(f.heal_total(c.actor, skill, c.periodic_flag), c.heal) << c.what;
    EXPECT_EQ(is_player(*f.storage, c.actor), c.player) << c.what;
  }
}

// An actor may heal itself, though a damage tick on itself is dropped. No earlier message is
// needed to make kPlayer known.
TEST(PeriodicMessage, SelfHealIsRecorded) {
  DecoderFixture f;
  f.feed(periodic_message(kPlayer, 1, kPlayer, 17'050'000 * 100u, 500));
  EXPECT_EQ(f.heal_total(kPlayer, 17'050'000, 0), 500);
}

}  // namespace
}  // namespace quorrix
