/*
 * Feeds hand-built spawn, name, owner and loot records to the handlers that turn them into stored
 * combat state, then reads that state back. The spawn tests go through the fixture, which wraps a
 * payload into a message and passes it to handle_summon_link. They check the returned flag, true
 * where an owner was linked, and the sets and maps in the storage. Each test starts with its own
 * storage, so the facts it puts in first, such as a known player, a mob code or an earlier link,
 * decide how the next record is taken.
 */
#include "combat/spawn_apply.hpp"

#include <gtest/gtest.h>

#include "combat/nicknames.hpp"
#include "combat/summons.hpp"
#include "support/combat_state.hpp"
#include "support/identity_records.hpp"

using namespace quorrix;
using namespace quorrix::testing;
using qxtest::Buf;
using qxtest::Writer;

namespace {

constexpr std::uint32_t kWolf = 2'000'001;    // an ordinary NPC
constexpr std::uint32_t kBoss = 2'400'001;
constexpr std::uint32_t kSummonNpc = 2'920'011;  // a player summon's NPC code

struct SpawnFixture : ::testing::Test {
  DataStorage s;
  NpcTable npcs;
  SpawnFixture() {
    load_npc_table(npcs, R"({"2000001": {"name": "Wolf"}, "2400001": {"name": "Guardian", "isBoss": true},
                            "2920011": {"name": "Spirit"}, "2500000": {"name": "Dummy", "isDummy": true}})");
  }
  bool spawn(const Buf& payload) {
    const Buf m = qxtest::message(0x3640, payload);
    std::size_t p = 0;  // past the length varint and the opcode
    while (m[p] & 0x80) ++p;
    // The loop stops on the last byte of the length varint, so p + 3 steps over that byte and the
    // two opcode bytes. With a one-byte length p stays 0 and the payload starts at 3; with a
    // two-byte length it starts at 4.
    return handle_summon_link(s, npcs, Bytes(m.data(), m.size()), p + 3);
  }
  std::optional<EntityId> owner_of(EntityId summon) {
    auto d = s.read();
    auto it = d->summon_owners.find(summon);
    return it == d->summon_owners.end() ? std::nullopt : std::optional(it->second);
  }
};

// Nothing useful follows the id here, so no owner is linked and the call returns false, yet 42 is
// in both sets. Registration must not wait for a readable body.
TEST_F(SpawnFixture, SmallIdsAreRegisteredAndMarkedFirst) {
  EXPECT_FALSE(spawn(Writer().varint(42).u8(0)));
  auto d = s.read();
  EXPECT_TRUE(d->small_entity_ids.contains(42));
  EXPECT_TRUE(d->marked_summons.contains(42));
}

TEST_F(SpawnFixture, SmallIdsEndAt99) {
  spawn(Writer().varint(99).u8(0));
  spawn(Writer().varint(100).u8(0));
  auto d = s.read();
  EXPECT_TRUE(d->small_entity_ids.contains(99));
  EXPECT_FALSE(d->small_entity_ids.contains(100));
}

// The parent key 4242 could link this spawn, but the code of an ordinary NPC ends the owner
// search. The code and the second value of the HP pair, 1000, are stored all the same.
TEST_F(SpawnFixture, OrdinaryNpcGetsNoOwner) {
  EXPECT_FALSE(spawn(Writer().raw(qxtest::spawn_head(5000, 0x5F, "Wolfy")).raw(qxtest::npc_block(kWolf))
                         .raw(qxtest::hp_pair(900, 1000)).raw(qxtest::parent_key(4242)).fill(4)));
  EXPECT_FALSE(owner_of(5000));
  EXPECT_EQ(s.read()->mob_codes.at(5000), kWolf);
  EXPECT_EQ(s.max_hp_of(5000), 1000);
}

TEST_F(SpawnFixture, BossAndSummonNpcCodes) {
  spawn(Writer().raw(qxtest::spawn_head(5001, 0x10)).raw(qxtest::npc_block(kBoss)).fill(4));
  EXPECT_TRUE(s.read()->boss_entities.contains(5001));
  // A summon NPC code is no ordinary NPC: the owner search goes on.
  EXPECT_TRUE(spawn(Writer().raw(qxtest::spawn_head(5002, 0x1F)).raw(qxtest::npc_block(kSummonNpc))
                        .raw(qxtest::owner_tag(4242)).fill(4)));
  EXPECT_EQ(owner_of(5002), 4242u);
}

TEST_F(SpawnFixture, ParentKeyConfirmsAndNamesTheOwner) {
  deal(s, 4242, 9000, 10);  // the owner is a known player
  EXPECT_TRUE(spawn(Writer().raw(qxtest::spawn_head(5000, 0x5F, "Kiri")).raw(qxtest::parent_key(4242)).fill(4)));
  EXPECT_EQ(owner_of(5000), 4242u);
  EXPECT_TRUE(s.read()->confirmed_summons.contains(5000));
  EXPECT_EQ(nickname_of(s, 4242), "Kiri");
  EXPECT_EQ(s.damage_generation.load(), 2u);  // the hit, then the confirmation
}

TEST_F(SpawnFixture, SpawnNameOfAKnownCharacterIsItsOwner) {
  register_named_player(s, 4242, "Kiri");
  EXPECT_TRUE(spawn(Writer().raw(qxtest::spawn_head(5000, 0x10, "Kiri")).fill(6)));
  EXPECT_EQ(owner_of(5000), 4242u);
}

TEST_F(SpawnFixture, OwnerKeyAndOwnerTag) {
  EXPECT_TRUE(spawn(Writer().raw(qxtest::spawn_head(5000, 0x1D)).raw(qxtest::owner_key(4242)).fill(4)));
  EXPECT_EQ(owner_of(5000), 4242u);
  // 4343 is on record as an NPC before the tag names it, so it is refused as an owner and 5001
  // stays unlinked.
  s.write()->mob_codes[4343] = kWolf;
  EXPECT_FALSE(spawn(Writer().raw(qxtest::spawn_head(5001, 0x1F)).raw(qxtest::owner_tag(4343)).fill(4)));
  EXPECT_FALSE(owner_of(5001));
}

TEST_F(SpawnFixture, OwnerTagIsSoughtIn240BytesAfterTheKind) {
  // The kind byte is at o; spawn_head ends at o + 6. The tag's three marker bytes
  // must lie inside o .. o + 239.
  struct Case {
    std::size_t tag_at;  // offset from o
    bool linked;
  } cases[] = {{237, true}, {238, false}};
  for (const auto& c : cases) {
    // Both cases share one storage, so each gets its own summon id (5237 and 5238); otherwise the
    // first link would answer for the second case.
    const std::uint32_t summon = 5000 + static_cast<std::uint32_t>(c.tag_at);
    // The head already covers o to o + 5, so tag_at - 6 filler bytes put the tag at o + tag_at. At
    // 237 the markers end on o + 239, the last byte searched; at 238 they end on o + 240.
    const Buf payload = Writer().raw(qxtest::spawn_head(summon, 0x1F)).fill(c.tag_at - 6).raw(qxtest::owner_tag(4242)).fill(4);
    EXPECT_EQ(spawn(payload), c.linked) << c.tag_at;
    EXPECT_EQ(owner_of(summon).has_value(), c.linked) << c.tag_at;
  }
}

TEST_F(SpawnFixture, EntityNameIsAuthoritative) {
  {
    // What an earlier reading took the entity for: a summon, muted or marked, of a class.
    auto d = s.write();
    d->summon_owners[42] = 4242;
    d->confirmed_summons.insert(42);
    d->marked_summons.insert(42);
    d->muted_summons.insert(42);
    d->actor_classes[42] = 3;
  }
  handle_entity_name(s, EntityName{"Mira", 42, {}});
  auto d = s.read();
  EXPECT_TRUE(d->small_entity_ids.contains(42));
  EXPECT_FALSE(d->summon_owners.contains(42));
  EXPECT_FALSE(d->confirmed_summons.contains(42));
  EXPECT_FALSE(d->marked_summons.contains(42));
  EXPECT_FALSE(d->muted_summons.contains(42));
  EXPECT_FALSE(d->actor_classes.contains(42));
  EXPECT_TRUE(d->named_players.contains(42));
  EXPECT_EQ(d->nicknames.at(42), "Mira");
}

// The earlier link to 4242 gives way to the record's owner even though it was confirmed. The name
// is cleaned before it is stored: the leading blank goes and the text ends at the exclamation
// mark.
TEST_F(SpawnFixture, OwnerRecordRelinksAConfirmedSummonAndNamesTheOwner) {
  confirm_summon(s, 5000, 4242);
  deal(s, 6000, 9000, 10);
  const Buf m = qxtest::message(0x8D04, qxtest::owner_record(5000, 6000, " Owner1!"));
  const Bytes view(m.data(), m.size());
  handle_owner_record(s, view, *parse_summon_owner_record(view));
  EXPECT_EQ(owner_of(5000), 6000u);
  EXPECT_EQ(nickname_of(s, 6000), "Owner1");
}

TEST_F(SpawnFixture, LootRecordNamesOnlyUnnamedUnownedEntities) {
  const Buf field = Writer().text("Ann");
  const Bytes view(field.data(), field.size());
  deal(s, 6000, 9000, 10);
  register_named_player(s, 6001, "Bo");
  s.write()->summon_owners[6002] = 6000;
  EXPECT_FALSE(handle_loot_record(s, view, 6001, 0, 3));
  EXPECT_FALSE(handle_loot_record(s, view, 6002, 0, 3));
  // This refusal must come before the accepted call: 6000 is still unnamed and unowned here, so
  // only the length can be the cause.
  EXPECT_FALSE(handle_loot_record(s, view, 6000, 0, 4));  // past the end
  EXPECT_TRUE(handle_loot_record(s, view, 6000, 0, 3));
  EXPECT_EQ(nickname_of(s, 6000), "Ann");
}

}  // namespace
