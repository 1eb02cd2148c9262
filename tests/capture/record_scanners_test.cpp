/*
 * Feeds hand-built byte buffers to the record scanners and checks which records they find, which
 * they refuse and what fields they read. Writer and the qxtest record helpers assemble the bytes,
 * view passes them to a scanner, and the test compares the returned fields. Name ranges are
 * checked by cutting the same buffer at the returned offsets. Table-driven tests carry a text per
 * row that is printed on failure. The tests share no state, so they can run in any order.
 */
#include "decode/messages/record_scanners.hpp"

#include <gtest/gtest.h>

#include "support/identity_records.hpp"

namespace {
using namespace quorrix;
using qxtest::Buf;
using qxtest::Member;
using qxtest::Writer;

// Works from the buffer's pointer and length, so the Buf has to outlive the scan. A temporary Buf
// passed inside one expression does, because it lives until that full expression ends.
Bytes view(const Buf& b) { return Bytes(b.data(), b.size()); }

TEST(LootRecords, FindsLooterNameAndServer) {
  // Three filler bytes come first so the record does not start at offset 0; an offset counted from
  // the record instead of from the buffer would then fail the range check below.
  const Buf range = Writer().fill(3, 0x11).raw(qxtest::loot_record(5000, 1234, 1001, "Mira")).fill(3);
  auto found = scan_loot_records(view(range));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Mira");
  EXPECT_EQ(found[0].entity, 5000u);
  EXPECT_EQ(found[0].looter, 1234u);
  EXPECT_EQ(found[0].server, 1001);
  // The range is half-open and counted from the start of the buffer: end minus start is 4 for
  // Mira.
  EXPECT_EQ(std::string(range.begin() + found[0].range.start, range.begin() + found[0].range.end), "Mira");
}

TEST(LootRecords, Refusals) {
  // Each row departs from the record accepted above (5000, 1234, 1001, Mira), so an empty result
  // points at that departure. The last two rows are written out by hand because they change bytes
  // between the looted entity and the looter. The 140 filler bytes of 0x11 each read as 17 when
  // taken as a one-byte varint, which is below 100, so they offer no looter id of their own.
  struct Case { const char* what; Buf range; } cases[] = {
      {"looted entity below 100", Writer().raw(qxtest::loot_record(99, 1234, 1001, "Mira")).fill(3)},
      {"looter below 100", Writer().raw(qxtest::loot_record(5000, 50, 1001, "Mira")).fill(3)},
      {"looter equals looted", Writer().raw(qxtest::loot_record(5000, 5000, 1001, "Mira")).fill(3)},
      {"server 999", Writer().raw(qxtest::loot_record(5000, 1234, 999, "Mira")).fill(3)},
      {"server 3000", Writer().raw(qxtest::loot_record(5000, 1234, 3000, "Mira")).fill(3)},
      {"zero byte after the skipped four", Writer().raw({0x04, 0x8D}).varint(5000).fill(4).u8(0).varint(1234).u16(1001).named("Mira").fill(3)},
      {"name of digits", Writer().raw(qxtest::loot_record(5000, 1234, 1001, "12345")).fill(3)},
      {"looter too far", Writer().raw({0x04, 0x8D}).varint(5000).fill(4).u8(1).fill(140, 0x11).varint(1234).u16(1001).named("Mira")},
  };
  for (const auto& c : cases) EXPECT_TRUE(scan_loot_records(view(c.range)).empty()) << c.what;
}

TEST(LootRecords, OccurrencesTwoBytesApartAreBothTried) {
  // 04 8D 04 8D: the first looted varint is 04 (too small), the second occurrence holds the record.
  const Buf range = Writer().raw({0x04, 0x8D}).raw(qxtest::loot_record(5000, 1234, 1001, "Mira")).fill(3);
  // The real record starts at offset 2, right behind the rejected pair. Resuming any further on
  // than that after the rejection would lose it.
  auto found = scan_loot_records(view(range));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].looter, 1234u);
}

TEST(EntityStates, ReadsRecordsAndSkipsHugeHp) {
  auto state = [](std::uint32_t entity, std::uint32_t hp) {
    return Writer().u8(0x8D).varint(entity).raw({0x02, 0x01, 0x00}).u32(hp).fill(4).done();
  };
  // The leading 7 puts the first record at offset 1. The record with 150,000,000 hp is dropped but
  // the one behind it is still found, so a refusal must not end the scan. Entity 50 is dropped for
  // its id, as its hp of 9 is ordinary.
  const Buf buffer = Writer().u8(7).raw(state(5000, 1200)).raw(state(6000, 150'000'000)).raw(state(7000, 0)).raw(state(50, 9));
  auto found = scan_entity_states(view(buffer));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity, 5000u);
  EXPECT_EQ(found[0].hp, 1200);
  EXPECT_EQ(found[1].entity, 7000u);
  // Zero hp is a real reading, not a missing one, so the record has to be kept.
  EXPECT_EQ(found[1].hp, 0);
}

TEST(SpawnOccurrences, PairsAfterZeroAreSkipped) {
  // The second byte of the pair stays 0x36 while the first varies and is reported as low_byte.
  // Entity 6000 would be in range, so only the 00 in front of its pair can rule it out.
  const Buf range = Writer()
                        .u8(0x11).raw({0x40, 0x36}).varint(5000)   // taken
                        .u8(0x00).raw({0x41, 0x36}).varint(6000)   // after 00: not a spawn
                        .u8(0x11).raw({0x44, 0x36}).varint(99)     // id out of range
                        .u8(0x11).raw({0x45, 0x36}).varint(7000)   // taken
                        .fill(6, 0x11);
  auto found = scan_spawn_occurrences(view(range));
  ASSERT_EQ(found.size(), 2u);
  // The position is that of the pair's first byte: offset 1, just behind the 0x11.
  EXPECT_EQ(found[0].position, 1u);
  EXPECT_EQ(found[0].low_byte, 0x40);
  EXPECT_EQ(found[0].id, 5000u);
  EXPECT_EQ(found[1].low_byte, 0x45);
  EXPECT_EQ(found[1].id, 7000u);
}

TEST(CharacterList, EntryLayout) {
  const Buf range = Writer().u32(5000).named("Mira").fill(2);
  auto e = character_list_entry_at(view(range), 0);
  // Stops the test here if no entry was read, since the next lines dereference the result.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->entity, 5000u);
  EXPECT_EQ(e->name, "Mira");
  EXPECT_FALSE(character_list_entry_at(view(Writer().u32(99).named("Mira").fill(2)), 0));
  // A space inside the name is enough to refuse the entry, though the entity id is good.
  EXPECT_FALSE(character_list_entry_at(view(Writer().u32(5000).named("Mi ra").fill(2)), 0));
}

TEST(ClassNumbers, BlocksOfFour) {
  // Numbers 5 to 36 form eight blocks of four, and anything outside gives 255. Ids do not simply
  // rise with the blocks: the one starting at 21 gives 6, then 25 gives 4 and 29 gives 5, so
  // dividing by four is not enough without a lookup.
  struct Case { std::uint32_t number; quorrix::ClassId id; } cases[] = {
      {4, 255}, {5, 0}, {8, 0}, {9, 1}, {13, 2}, {17, 3}, {21, 6}, {25, 4}, {29, 5}, {33, 7}, {36, 7}, {37, 255}, {40, 255}};
  for (const auto& c : cases) EXPECT_EQ(class_of_class_number(c.number), c.id) << c.number;
}

TEST(IdentityRecords, SelfAndPlayerRecords) {
  // Rows with found set to false leave the remaining fields unchecked. In found rows an empty name
  // or level means the scanner must report none. Class 255 goes with a number outside the blocks,
  // such as 40, and there the level 45 is not reported either. Class 254 is expected for the
  // unnamed character, although it was built with class number 30, and for the player record.
  struct Case {
    const char* what;
    Buf range;
    bool found;
    std::optional<std::string> name;
    std::uint8_t class_byte;
    std::uint16_t server;
    std::optional<std::uint32_t> level;
  } cases[] = {
      {"self record", Writer().raw(qxtest::self_record(5000, "Mira", 1001, 30, 45)).fill(2), true, "Mira", 5, 1001, 45},
      {"unnamed character", Writer().raw(qxtest::self_record(5000, "$ab12", 0, 30, 45)).fill(2), true, std::nullopt, 254, 0, {}},
      {"underscore is neither unnamed nor a name", Writer().raw(qxtest::self_record(5000, "$ab_1", 1001, 30, 45)).fill(2), false, {}, 0, 0, {}},
      {"server 999", Writer().raw(qxtest::self_record(5000, "Mira", 999, 30, 45)).fill(2), false, {}, 0, 0, {}},
      {"class number 40", Writer().raw(qxtest::self_record(5000, "Mira", 1001, 40, 45)).fill(2), true, "Mira", 255, 1001, {}},
      {"level 100 is absent", Writer().raw(qxtest::self_record(5000, "Mira", 1001, 30, 100)).fill(2), true, "Mira", 5, 1001, {}},
      {"player record", Writer().raw(qxtest::player_record(6000, "Kade")).fill(8), true, "Kade", 254, 0, {}},
      {"entity 0", Writer().raw(qxtest::player_record(0, "Kade")).fill(8), false, {}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto found = scan_identity_records(view(c.range));
    // An assertion rather than an expectation, because found[0] is read next. A wrong count ends
    // the whole test, so later rows are not run.
    ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(found[0].name, c.name) << c.what;
    EXPECT_EQ(found[0].class_byte, c.class_byte) << c.what;
    EXPECT_EQ(found[0].server, c.server) << c.what;
    EXPECT_EQ(found[0].level, c.level) << c.what;
  }
}

TEST(IdentityRecords, ShortRangesHoldNone) {
  EXPECT_TRUE(scan_identity_records(view(Writer().raw({0x33, 0x36}).fill(6))).empty());
  // A self record whose server id would lie past the end.
  Buf cut = Writer().raw({0x33, 0x36}).varint(5000).fill(4).u8(1).named("Mira").u8(0xE9);
  // The lone byte after the name is 0xE9, the low half of 1001 (0x03E9), so the id is cut in two.
  EXPECT_TRUE(scan_identity_records(view(cut)).empty());
}

TEST(PartyRosters, CompletenessAndRows) {
  // A roster is complete once a member's slot equals n, or when an empty slot has nothing after
  // it. A bad later member ends the roster but keeps those already read, marked incomplete; a bad
  // first member leaves no roster at all. The limits are tested at their edges: level 200 is read
  // and 201 is not.
  struct Case {
    const char* what;
    Buf range;
    std::size_t rosters;
    std::vector<std::string> names;
    bool complete;
  } cases[] = {
      {"four members, last slot equals n",
       qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}, {.slot = 2, .name = "Bo"}, {.slot = 3, .name = "Cyd"}, {.slot = 4, .name = "Dee"}}),
       1, {"Ann", "Bo", "Cyd", "Dee"}, true},
      {"first member's slot equals n", qxtest::roster(0, 1, {{.slot = 1, .name = "Ann"}}), 1, {"Ann"}, true},
      {"empty slot with nothing after it", qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}, {.slot = 2}}), 1, {"Ann"}, true},
      {"empty slot followed by a named member",
       qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}, {.slot = 2}, {.slot = 3, .name = "Cyd"}, {.slot = 4, .name = "Dee"}}),
       1, {"Ann", "Cyd", "Dee"}, true},
      {"level 0 ends the roster incomplete",
       qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}, {.slot = 2, .name = "Bo", .level = 0}}), 1, {"Ann"}, false},
      {"level 200 is read", qxtest::roster(0, 2, {{.slot = 1, .name = "Ann"}, {.slot = 2, .name = "Bo", .level = 200}}),
       1, {"Ann", "Bo"}, true},
      {"level 201 ends the roster incomplete",
       qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}, {.slot = 2, .name = "Bo", .level = 201}}), 1, {"Ann"}, false},
      {"power above 100,000,000 ends it incomplete",
       qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}, {.slot = 2, .name = "Bo", .power = 100'000'001}}), 1, {"Ann"}, false},
      {"no next member found", Writer().raw(qxtest::roster(0, 4, {{.slot = 1, .name = "Ann"}})).fill(40, 0x11), 1, {"Ann"}, false},
      {"first member bad: nothing", qxtest::roster(0, 4, {{.slot = 1, .name = "Ann", .gear = 1'000'001}}), 0, {}, false},
  };
  for (const auto& c : cases) {
    auto found = scan_party_rosters(view(c.range));
    ASSERT_EQ(found.size(), c.rosters) << c.what;
    if (found.empty()) continue;
    std::vector<std::string> names;
    for (const auto& m : found[0].members) names.push_back(m.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(found[0].complete, c.complete) << c.what;
    // Guards the indexing below. Ranges run parallel to the members read, not to slots: with slot
    // 2 empty, index 1 is Cyd from slot 3.
    ASSERT_EQ(found[0].name_ranges.size(), names.size()) << c.what;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& r = found[0].name_ranges[i];
      EXPECT_EQ(std::string(c.range.begin() + r.start, c.range.begin() + r.end), names[i]) << c.what;
    }
  }
}

TEST(PartyRosters, RowFields) {
  const Buf range = qxtest::roster(650'123, 2,
                                     {{.slot = 1, .name = "Ann", .server = 1002, .class_number = 29, .level = 60, .gear = 4000, .power = 777},
                                      {.slot = 2, .name = "Bo"}});
  auto found = scan_party_rosters(view(range));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].dungeon, 650'123);
  const auto& ann = found[0].members[0];
  EXPECT_EQ(ann.server_id, 1002);
  // The top 16 bits of dbid hold the server id, so it must agree with server_id.
  EXPECT_EQ(ann.dbid >> 48, 1002u);
  // Class number 29 opens the block that maps to id 5.
  EXPECT_EQ(ann.class_id, 5);
  EXPECT_EQ(ann.level, 60);
  EXPECT_EQ(ann.gear_score, 4000u);
  EXPECT_EQ(ann.combat_power, 777u);
  EXPECT_EQ(ann.slot, 1);
}

TEST(PartyRosters, PowerPastTheEndDropsTheRoster) {
  Buf range = qxtest::roster(0, 2, {{.slot = 1, .name = "Ann"}});
  // Keeps the erase below from starting before the buffer's first byte.
  ASSERT_GT(range.size(), 8u + 6u);
  range.erase(range.end() - (8 + 6), range.end());  // cut into Ann's combat power
  // Ann is the first member, so failing to read her power leaves nothing to report, not even an
  // incomplete roster.
  EXPECT_TRUE(scan_party_rosters(view(range)).empty());
}

}  // namespace
