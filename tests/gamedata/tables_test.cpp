/*
 * Pins the id lists built into the program by their sizes and by sample ids, then the rules for
 * reading such a list from JSON text, then which NPCs count as ordinary. The last part brings
 * together a name table filled by the test and the built-in summon codes. A list that gains or
 * loses an id fails here until its size is changed too.
 */
#include "gamedata/tables.hpp"

#include <gtest/gtest.h>

using namespace quorrix;

TEST(EmbeddedTables, HoldTheGameLists) {
  EXPECT_EQ(summon_npc_table().size(), 186u);
  EXPECT_EQ(overworld_map_table().size(), 287u);
  EXPECT_EQ(resource_skill_table().size(), 61u);
  struct Case { bool (*test)(std::uint32_t); std::uint32_t id; bool member; };
  const Case cases[] = {
      {is_overworld_map, 1, true},        {is_overworld_map, 1000, true},   {is_overworld_map, 142111, true},
      {is_overworld_map, 870040, true},   {is_overworld_map, 0, false},     {is_overworld_map, 2, false},
      {is_overworld_map, 900, false},     {is_overworld_map, 903, false},   {is_overworld_map, 600001, false},
      {is_resource_skill, 5002, true},    {is_resource_skill, 9780, true},  {is_resource_skill, 16990002, true},
      {is_resource_skill, 19770002, true}, {is_resource_skill, 5003, false}, {is_resource_skill, 9781, false},
      {is_summon_npc, 2920011, true},     {is_summon_npc, 2921399, true},   {is_summon_npc, 2920013, false},
      {is_summon_npc, 2920014, false},    {is_summon_npc, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.id), c.member) << c.id;
  // The samples hold one id of this range, 600001; the loop shows that the table has none from the
  // whole range.
  for (std::int32_t id : overworld_map_table()) {
    EXPECT_FALSE(id >= 600'000 && id <= 699'999) << id;
  }
}

TEST(IdTableText, ReadRules) {
  // An empty `error` means that the row checks the refusal alone and not its wording.
  struct Case { const char* text; bool ok; const char* error; };
  const Case cases[] = {
      {R"({"source": {"any": [1]}, "maps": [3, 1, 3]})", true, ""},
      {R"([[1, 2]])", true, ""},
      {"{\"maps\": [1]}\r\n", true, ""},
      {R"({"maps": [1], "maps": [2]})", false, "duplicate field `maps`"},
      {R"({"source": "x"})", false, "missing field `maps`"},
      {R"([])", false, "invalid length 0, expected struct Table with 1 element"},
      {R"([[1], [2]])", false, ""},
      {R"({"maps": [1.0]})", false, ""},
      {R"({"maps": [1e3]})", false, ""},
      {R"({"maps": [2147483648]})", false, ""},
      {R"({"maps": ["1"]})", false, ""},
      {R"({"maps": [1]} x)", false, ""},
      {R"("maps")", false, ""},
  };
  for (const auto& c : cases) {
    auto ids = parse_id_table(c.text, "maps");
    EXPECT_EQ(ids.has_value(), c.ok) << c.text;
    if (!c.ok && *c.error) {
      EXPECT_EQ(ids.error(), c.error) << c.text;
    }
  }
  // A repeated id counts once and a negative one is kept: 3, 1, 3, -7 gives the three ids 3, 1 and
  // -7.
  EXPECT_EQ(parse_id_table(R"({"maps": [3, 1, 3, -7]})", "maps")->size(), 3u);
}

TEST(OrdinaryNpc, NeedsAnEntryAndNoSummonCode) {
  NpcTable npcs;
  EXPECT_FALSE(is_ordinary_npc(npcs, 2000001));
  load_npc_table(npcs, R"({"2000001": "Wolf", "2920011": "Spirit of Fire"})");
  EXPECT_TRUE(is_ordinary_npc(npcs, 2000001));
  // 2920011 has a name by now, yet it is also a summon code, and that rules it out.
  EXPECT_FALSE(is_ordinary_npc(npcs, 2920011));
  EXPECT_FALSE(is_ordinary_npc(npcs, 2000002));
}
