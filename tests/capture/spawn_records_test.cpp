/*
 * Checks the decoders that read spawn, entity name and summon owner records from raw bytes,
 * without any storage. Payloads are put together field by field, so each case can bend one field
 * and show whether the decoder drops that part, goes on to another form or refuses the whole
 * record. The spawn decoder starts at a position in a bare payload, the name decoder at a position
 * just after the opcode, and the owner decoder takes the whole message and checks its opcode
 * itself. Positions in the results count from the start of the buffer that was passed in.
 */
#include "decode/messages/spawn_records.hpp"

#include <gtest/gtest.h>

#include "support/identity_records.hpp"

namespace {
using namespace quorrix;
using qxtest::Buf;
using qxtest::Writer;

Bytes view(const Buf& b) { return Bytes(b.data(), b.size()); }

// Position just after the opcode of a message built by qxtest::message.
std::size_t after_opcode(const Buf& m) { return read_varint_at(view(m), 0)->length + 2; }

// Ids above 1'000'000 and up to 2'147'483'647 keep their low 14 bits and get bit 0x4000, so folded
// keys lie between 16'384 and 32'767. For 1'000'123 the low bits are 699 and the key is 17'083.
// Ids with the same low 14 bits share one key.
TEST(EntityKey, FoldsLargeIdsOnly) {
  struct Case { std::uint32_t id, key; } cases[] = {
      {42, 42}, {1'000'000, 1'000'000}, {1'000'123, (1'000'123 & 0x3FFF) | 0x4000},
      {2'147'483'647, (2'147'483'647u & 0x3FFF) | 0x4000}, {2'147'483'648u, 2'147'483'648u}};
  for (const auto& c : cases) EXPECT_EQ(entity_key(c.id), c.key) << c.id;
}

TEST(SpawnName, PrefersFirstFormAndFallsBackToSecond) {
  // kind byte at 0; second form flag at 2, first form flag at 4.
  Buf first = Writer().u8(0x5F).fill(3).u8(0x01).named("Kiri").fill(4);
  auto n = read_spawn_name(view(first), 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "Kiri");
  // Ranges are half open and cover the text without its length byte: the flag is at 4, the length
  // at 5 and the four letters at 6 to 9.
  EXPECT_EQ(n->range, (ByteRange{6, 10}));

  Buf second = Writer().u8(0x5F).fill(1).u8(0x01).named("Bo7").fill(4);
  n = read_spawn_name(view(second), 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "Bo7");
  EXPECT_EQ(n->range, (ByteRange{4, 7}));

  Buf bad = Writer().u8(0x5F).fill(3).u8(0x01).named("no way").fill(4);
  EXPECT_FALSE(read_spawn_name(view(bad), 0));
  // The length byte promises 10 bytes but only 3 follow, so the name is refused rather than cut
  // short.
  Buf overlong = Writer().u8(0x5F).fill(3).u8(0x01).u8(10).text("Abc");
  EXPECT_FALSE(read_spawn_name(view(overlong), 0));
}

// A missing part leaves its field empty and does not fail the decode. In the HP case 500/400
// cannot be a current and maximum value, so 300/700 after it gives 700. In the last case no NPC is
// expected although a complete block with code 77 stands further on.
TEST(SpawnDecode, NpcBlockAndHpPair) {
  struct Case {
    const char* what;
    Buf payload;
    std::optional<std::uint32_t> code;
    std::optional<std::int32_t> max_hp;
  } cases[] = {
      {"block with HP pair", Writer().raw(qxtest::spawn_head(5000, 0x10)).raw(qxtest::npc_block(0x0A0B0C)).raw(qxtest::hp_pair(900, 1000)).fill(4),
       0x0A0B0C, 1000},
      {"maximum below current is skipped, next pair used",
       Writer().raw(qxtest::spawn_head(5000, 0x10)).raw(qxtest::npc_block(77)).raw(qxtest::hp_pair(500, 400)).raw(qxtest::hp_pair(300, 700)).fill(4),
       77, 700},
      {"block without HP", Writer().raw(qxtest::spawn_head(5000, 0x10)).raw(qxtest::npc_block(77)).fill(4), 77, std::nullopt},
      // kind at o, then 00 00 02 at o + 2: fewer than 3 bytes before the block.
      {"block too close to the kind byte", Writer().varint(5000).u8(0x10).raw({0x01, 0x00, 0x00, 0x02}).fill(20).raw(qxtest::npc_block(77)).fill(4),
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_spawn(view(c.payload), 0);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->npc.has_value(), c.code.has_value()) << c.what;
    // The presence check above has already reported a mismatch; this guard only keeps an empty
    // optional from being read.
    if (r->npc && c.code) {
      EXPECT_EQ(r->npc->code, *c.code) << c.what;
      EXPECT_EQ(r->npc->max_hp, c.max_hp) << c.what;
    }
  }
}

// Each owner form has its own result field, so a case also shows that the other two stay empty.
// The spawn id is one that folds, and a self reference is recognised by the folded key 17'083. It
// stops the search for owner keys, so 777 is not taken, but the tag 888 is still read. A first tag
// of 50 gives no owner, and the 888 after it is not tried.
TEST(SpawnDecode, OwnerForms) {
  const std::uint32_t k = 1'000'123;
  const std::uint32_t key = entity_key(k);
  struct Case {
    const char* what;
    Buf payload;
    std::optional<std::uint32_t> parent, okey, tag;
  } cases[] = {
      {"owner field after the name", Writer().raw(qxtest::spawn_head(k, 0x5F, "Wolfy")).raw(qxtest::parent_key(4242)).fill(4), 4242, {}, {}},
      {"owner field ignored for other kinds", Writer().raw(qxtest::spawn_head(k, 0x1D, "Wolfy")).raw(qxtest::parent_key(4242)).fill(4), {}, {}, {}},
      {"owner key", Writer().raw(qxtest::spawn_head(k, 0x1D)).raw(qxtest::owner_key(777)).fill(4), {}, 777, {}},
      {"owner key naming the spawn itself ends the key search",
       Writer().raw(qxtest::spawn_head(k, 0x1F)).raw(qxtest::owner_key(key)).raw(qxtest::owner_key(777)).raw(qxtest::owner_tag(888)).fill(4),
       {}, {}, 888},
      {"owner tag", Writer().raw(qxtest::spawn_head(k, 0x1F)).raw(qxtest::owner_tag(888)).fill(4), {}, {}, 888},
      {"only the first owner tag counts", Writer().raw(qxtest::spawn_head(k, 0x1F)).raw(qxtest::owner_tag(50)).raw(qxtest::owner_tag(888)).fill(4), {}, {}, {}},
      {"owner tag ignored for kind 0x1D", Writer().raw(qxtest::spawn_head(k, 0x1D)).raw(qxtest::owner_tag(888)).fill(4), {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = decode_spawn(view(c.payload), 0);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->entity, key) << c.what;
    EXPECT_EQ(r->parent_key_owner, c.parent) << c.what;
    EXPECT_EQ(r->owner_key, c.okey) << c.what;
    EXPECT_EQ(r->owner_tag, c.tag) << c.what;
  }
}

// An id with almost nothing after it still decodes, with has_body false, so that the caller can
// register the entity. An id whose varint is cut off, or a start at the very end of the data,
// gives no result.
TEST(SpawnDecode, ShortAndMissingBodies) {
  Buf only_id = Writer().varint(42).u8(0x5F).u8(0);
  auto r = decode_spawn(view(only_id), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entity, 42u);
  EXPECT_FALSE(r->has_body);
  EXPECT_FALSE(decode_spawn(view(Writer().u8(0x80)), 0));
  EXPECT_FALSE(decode_spawn(view(only_id), 3));
}

// The record is the entity, four bytes, a flag byte whose lowest bit must be set, a length byte
// and the name. Entities 0 and 10'000'000 are both refused, and so is a name that runs past the
// end or holds a blank.
TEST(EntityNameRecord, Layout) {
  struct Case { const char* what; Buf payload; std::optional<std::string> name; } cases[] = {
      {"plain", qxtest::entity_name(4321, "Aria"), "Aria"},
      {"entity 0", qxtest::entity_name(0, "Aria"), {}},
      {"entity 10,000,000", qxtest::entity_name(10'000'000, "Aria"), {}},
      {"flag bit clear", Writer().varint(4321).fill(4).u8(0x02).named("Aria"), {}},
      {"name cut off", Writer().varint(4321).fill(4).u8(0x01).u8(8).text("Aria"), {}},
      {"name with a blank", qxtest::entity_name(4321, "Ar ia"), {}},
  };
  for (const auto& c : cases) {
    const Buf m = qxtest::message(0x3644, c.payload);
    auto r = parse_entity_name_record(view(m), after_opcode(m));
    ASSERT_EQ(r.has_value(), c.name.has_value()) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->name, *c.name);
    EXPECT_EQ(r->entity, 4321u);
    // The range counts from the start of the whole message, not from the payload, so it can be
    // used on the message bytes as it is.
    EXPECT_EQ(std::string(m.begin() + r->range.start, m.begin() + r->range.end), *c.name);
  }
}

TEST(SummonOwnerRecord, Layout) {
  const Buf named = qxtest::message(0x8D04, qxtest::owner_record(5000, 6000, "Owner1"));
  auto r = parse_summon_owner_record(view(named));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summon, 5000u);
  EXPECT_EQ(r->owner, 6000u);
  ASSERT_TRUE(r->has_name);
  EXPECT_EQ(std::string(named.begin() + r->name_pos, named.begin() + r->name_pos + r->name_len), "Owner1");

  // A name of 37 bytes is not taken, but the link between summon and owner still stands; has_name
  // must be checked before the name position is used.
  const Buf long_name = qxtest::message(0x8D04, qxtest::owner_record(5000, 6000, std::string(37, 'a')));
  r = parse_summon_owner_record(view(long_name));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_name);

  // A link is refused when the summon would own itself, when the summon id is as low as 99, and
  // when the opcode is not 0x8D04.
  EXPECT_FALSE(parse_summon_owner_record(view(qxtest::message(0x8D04, qxtest::owner_record(5000, 5000)))));
  EXPECT_FALSE(parse_summon_owner_record(view(qxtest::message(0x8D04, qxtest::owner_record(99, 6000)))));
  EXPECT_FALSE(parse_summon_owner_record(view(qxtest::message(0x8D05, qxtest::owner_record(5000, 6000)))));
  // Not at the start of the message: no record.
  Buf shifted = Writer().u8(0).raw(named);
  EXPECT_FALSE(parse_summon_owner_record(view(shifted)));
}

}  // namespace
