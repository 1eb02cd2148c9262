// Display names and canonical row ids: one row per person.
#include "dps/row_identity.hpp"

#include <gtest/gtest.h>

namespace quorrix {
namespace {

// The id in the pair is const because that is the element type of a standard map, which lets the
// list go straight to the constructor.
NicknameCopy nicknames(std::initializer_list<std::pair<const EntityId, std::string>> v) { return NicknameCopy(v); }
OwnerCopy owners(std::initializer_list<std::pair<const EntityId, EntityId>> v) { return OwnerCopy(v); }

TEST(DpsRowIdentity, DisplayNames) {
  const auto names = nicknames({{100, "Aria"}, {501, "Pet"}});
  // Entity 600 belongs to 300, which has no nickname, so this link leads to no name.
  const auto links = owners({{500, 100}, {501, 100}, {600, 300}});
  struct Case {
    EntityId id;
    const char* shown;
  } cases[] = {
      {100, "Aria"},              // own nickname
      {501, "Pet"},               // own nickname wins over the owner's
      {500, "Aria"},              // summon without a nickname: its owner's
      {600, "600"},               // owner without one either: its own id
      {4294967295u, "-1"},        // signed 32-bit decimal
      {2147483648u, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name_of(c.id, names, links), c.shown) << c.id;
  // The link from 500 to 100 still exists here. Showing "100" would label the summon with an id
  // that is not its own, so it falls back to "500".
  EXPECT_EQ(display_name_of(500, NicknameCopy{}, links), "500") << "no nicknames: never the owner's id";
}

// The index gives one id for each displayed name, so that entities sharing a name end up in one
// row. An owner whose id is 0 or negative as a signed number is not used, and entity 500 is then
// entered itself under "500". Id 4294967295 is -1 when signed and gets no entry even without a
// link.
TEST(DpsRowIdentity, NameIndex) {
  struct Case {
    const char* what;
    DamageMap damage;
    NicknameCopy names;
    OwnerCopy links;
    // When set, this id wins its name outright: 101 keeps "Aria" with 10 damage against the 900 of
    // entity 100.
    std::optional<std::uint32_t> local;
    NameIndex expected;
  } cases[] = {
      {"the local player's id holds its name whatever the damage", {{100, 900}, {101, 10}},
       nicknames({{100, "Aria"}, {101, "Aria"}}), {}, 101, {{"Aria", 101}}},
      {"a summon counts for its owner", {{500, 50}}, nicknames({{100, "Aria"}}), owners({{500, 100}}), std::nullopt,
       {{"Aria", 100}}},
      {"an owner below 1 gives no entry", {{500, 50}, {7, 1}}, nicknames({{7, "Lun"}}), owners({{500, 0}}),
       std::nullopt, {{"Lun", 7}, {"500", 500}}},
      {"a negative owner gives no entry", {{500, 50}}, {}, owners({{500, 4294967295u}}), std::nullopt,
       {{"500", 500}}},
      {"no nicknames: each id under its decimal text", {{100, 1}, {101, 2}}, {}, {}, std::nullopt,
       {{"100", 100}, {"101", 101}}},
      {"only unresolvable owners: empty", {{4294967295u, 5}}, {}, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The owner links are passed before the nicknames, the reverse of their order in Case.
    EXPECT_EQ(build_name_index(c.damage, c.links, c.names, c.local), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorrix
