#include "gamedata/dot_skills.hpp"

#include <gtest/gtest.h>


#include "support/temp_dir.hpp"

namespace quorrix {
namespace {

using Ids = std::unordered_set<std::uint32_t>;

// The list is an array of unsigned 32-bit integers; anything else leaves it out
// whole, as start-up and the replay both read it.
TEST(DotSkills, OnlyAnArrayOfU32Counts) {
  struct Case {
    const char* text;
    std::optional<Ids> ids;
  };
  const Case cases[] = {
      {"[3, 3, 5]", Ids{3, 5}},
      {"[]", Ids{}},
      {"[0, 4294967295]", Ids{0, 4'294'967'295u}},
      {"[1, 4294967296]", std::nullopt},
      {"[1, -2]", std::nullopt},
      {"[1, 2.5]", std::nullopt},
      {"[1, \"2\"]", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
      {"5", std::nullopt},
      {"[1, 2", std::nullopt},
  };
  for (const auto& c : cases) {
    qxtest::TempDir dir;
    qxtest::write_file(dir / "dot_skill_ids.json", c.text);
    EXPECT_EQ(read_dot_ids(dir.path()), c.ids) << c.text;
  }
  qxtest::TempDir empty;
  EXPECT_EQ(read_dot_ids(empty.path()), std::nullopt);
}

}  // namespace
}  // namespace quorrix
