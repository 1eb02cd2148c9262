#include "gamedata/lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace quorrix;

namespace {

// A game data folder of its own per test, removed afterwards.
class GameDataFolder {
 public:
  GameDataFolder() {
    root_ = std::filesystem::temp_directory_path() /
            ("qx_i18n_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
  }
  ~GameDataFolder() { std::filesystem::remove_all(root_); }
  GameDataFolder& file(const std::string& kind, const std::string& lang, const std::string& text) {
    auto dir = root_ / "i18n" / kind;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (lang + ".json"), std::ios::binary) << text;
    return *this;
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

std::string skills_named(const std::string& name) { return R"({"10000": ")" + name + R"("})"; }

}  // namespace

TEST(LoadI18n, LanguagesOutsideTheTenLoadEnglish) {
  GameDataFolder folder;
  folder.file("skills", "en", skills_named("Basic Attack")).file("skills", "zh-Hant", skills_named("普通攻擊"));
  folder.file("npcs", "en", R"({"2000001": "Wolf"})");
  for (std::string lang : {"EN", "zh-hans", "it", "", "../en", "en/../../x"}) {
    SkillNameTable skills;
    NpcTable npcs;
    load_i18n(skills, npcs, folder.path(), lang);
    EXPECT_EQ(skill_name(skills, 10000), "Basic Attack") << lang;
    EXPECT_EQ(npc_name(npcs, 2000001), "Wolf") << lang;
  }
  SkillNameTable skills;
  NpcTable npcs;
  load_i18n(skills, npcs, folder.path(), "zh-Hant");
  EXPECT_EQ(skill_name(skills, 10000), "普通攻擊");
  EXPECT_EQ(normalize_language("../../etc/passwd"), "en");
}

TEST(LoadI18n, MissingFallsBackButBrokenKeepsTheTable) {
  GameDataFolder folder;
  folder.file("skills", "en", skills_named("Basic Attack"));
  SkillNameTable skills;
  NpcTable npcs;
  load_i18n(skills, npcs, folder.path(), "ko");  // no ko file: en
  EXPECT_EQ(skill_name(skills, 10000), "Basic Attack");

  folder.file("skills", "ko", "{not json");
  load_i18n(skills, npcs, folder.path(), "ko");  // present but broken: unchanged
  EXPECT_EQ(skill_name(skills, 10000), "Basic Attack");

  folder.file("skills", "ko", std::string("{\"10000\": \"\xff\xfe\"}"));  // not UTF-8: en
  load_skill_names(skills, R"({"1": "x"})");
  load_i18n(skills, npcs, folder.path(), "ko");
  EXPECT_EQ(skill_name(skills, 10000), "Basic Attack");
}

TEST(LoadSkillNames, MemberNamesAndValues) {
  SkillNameTable table;
  load_skill_names(table, R"({"+12": "a", "-5": "b", "0012": "c", "abc": "d", "7 ": "e", "2147483648": "f",
                              "-2147483648": "g"})");
  EXPECT_EQ(skill_name(table, 12), "c");  // "0012" came after "+12"
  EXPECT_EQ(skill_name(table, static_cast<std::uint32_t>(-5)), "b");
  EXPECT_EQ(skill_name(table, 2147483648u), "g");
  EXPECT_EQ(table.size(), 3u);

  load_skill_names(table, R"({"1": "one", "2": 2})");  // one non-text value rejects the file
  EXPECT_EQ(skill_name(table, 12), "c");
  load_skill_names(table, R"({"1": "one"} x)");  // trailing characters
  EXPECT_EQ(skill_name(table, 1), "");
  load_skill_names(table, "{\"1\": \"one\"}\r\n\t ");
  EXPECT_EQ(skill_name(table, 1), "one");
}

TEST(LoadNpcTable, EntriesAndTheDummyNameTest) {
  NpcTable table;
  load_npc_table(table, R"({
    "1": "Punching Bag 3",
    "2": "punching bag",
    "3": {"name": "Training Scarecrow", "isBoss": true, "isDummy": false},
    "4": {"isBoss": "yes", "dungeonId": 610011, "tier": 3},
    "5": {"name": "Zero", "dungeonId": 0},
    "6": {"name": "Minus", "dungeonId": -4},
    "7": {"name": "Frac", "dungeonId": 1.5},
    "8": 42,
    "x": "skipped"
  })");
  EXPECT_TRUE(npc_is_dummy(table, 1));
  EXPECT_FALSE(npc_is_boss(table, 1));
  EXPECT_FALSE(npc_is_dummy(table, 2));
  EXPECT_TRUE(npc_is_dummy(table, 3));
  EXPECT_TRUE(npc_is_boss(table, 3));
  EXPECT_EQ(npc_name(table, 4), "");
  EXPECT_FALSE(npc_is_boss(table, 4));
  EXPECT_EQ(npc_dungeon_id(table, 4), 610011);
  EXPECT_FALSE(npc_dungeon_id(table, 5));
  EXPECT_FALSE(npc_dungeon_id(table, 6));
  EXPECT_FALSE(npc_dungeon_id(table, 7));
  EXPECT_FALSE(table.contains(8));
  EXPECT_EQ(table.size(), 7u);
}

TEST(NameLookups, FixedDummiesAndSkillFallback) {
  NpcTable npcs;
  EXPECT_TRUE(npc_is_dummy(npcs, 2702605));
  EXPECT_TRUE(npc_is_dummy(npcs, 2090773));
  EXPECT_FALSE(npc_is_boss(npcs, 2702605));
  SkillNameTable skills;
  load_skill_names(skills, R"({"30999991": "Scroll", "31000001": "Other"})");
  EXPECT_EQ(skill_name_with_fallback(skills, 3'099'999), "Scroll");
  EXPECT_EQ(skill_name_with_fallback(skills, 3'100'000), "");
  EXPECT_EQ(skill_name(skills, 3'099'999), "");
}

// Real tables hold tens of thousands of names; 200,000 members read in minutes
// (the test's time limit) when each member is looked for among the ones before
// it, and well under a second otherwise. Member order still decides which of
// two names for one code wins.
TEST(LoadTables, TwoHundredThousandMembersKeepTheirOrder) {
  constexpr int kCount = 200'000;
  std::string skills = "{";
  std::string npcs = "{";
  for (int i = 1; i <= kCount; ++i) {
    skills += "\"" + std::to_string(i) + "\":\"s" + std::to_string(i) + "\",";
    npcs += "\"" + std::to_string(i) + "\":{\"name\":\"n" + std::to_string(i) + "\",\"isBoss\":" +
            (i % 2 ? "true" : "false") + "},";
  }
  SkillNameTable skill_table;
  load_skill_names(skill_table, skills + R"("+7":"later seven","0008":"later eight","8":"last eight"})");
  EXPECT_EQ(skill_table.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(skill_name(skill_table, 7), "later seven");
  EXPECT_EQ(skill_name(skill_table, 8), "later eight");  // a repeated name keeps its first place
  EXPECT_EQ(skill_name(skill_table, kCount), "s" + std::to_string(kCount));

  NpcTable npc_table;
  load_npc_table(npc_table, npcs + R"("+9":"later nine"})");
  EXPECT_EQ(npc_table.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(npc_name(npc_table, 9), "later nine");
  EXPECT_TRUE(npc_is_boss(npc_table, kCount - 1));
  EXPECT_FALSE(npc_is_boss(npc_table, kCount));
}
