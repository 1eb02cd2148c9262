#include "gamedata/lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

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

// A table is read as the document's value with its members in the order of
// their first appearance, a repeated name keeping its last value: of two names
// for one code the later placed one wins, and a value only counts as the last
// one under its own name.
TEST(LoadTables, RepeatedNamesKeepTheirFirstPlaceAndLastValue) {
  struct Case {
    const char* text;
    std::optional<std::string> twelve;  // absent: the file is refused, "pre" stays
  };
  const Case skills[] = {
      {R"({"12": "a", "+12": "b", "12": "c"})", "b"},
      {R"({"+12": "a", "12": "b", "+12": "c"})", "b"},
      {R"({"12": "a", "12": "c"})", "c"},
      {R"({"12": 5, "12": "x"})", "x"},            // a later text mends an earlier value
      {R"({"12": "x", "12": 5})", std::nullopt},   // the last value is no text
      {R"({"k": [1], "k": "y", "12": "z"})", "z"},  // also under a name that is no code
      {R"({"12": "z", "k": {"a": "b"}})", std::nullopt},
      {R"({"12": 5, "+12": "b", "12": "c"})", "b"},
      {R"({"-0": "a", "0": "b", "+0": "c", "12": "d"})", "d"},
      {R"({"12": "a"}, 1)", std::nullopt},
      {R"([{"12": "a"}])", std::nullopt},
  };
  for (const auto& c : skills) {
    SkillNameTable table;
    table.replace({{99, "pre"}});
    load_skill_names(table, c.text);
    EXPECT_EQ(table.find(99).has_value(), !c.twelve) << c.text;
    if (c.twelve) {
      EXPECT_EQ(skill_name(table, 12), *c.twelve) << c.text;
    }
  }
  SkillNameTable zeros;
  load_skill_names(zeros, R"({"-0": "a", "0": "b", "+0": "c", "00": "d", "0": "e"})");
  EXPECT_EQ(skill_name(zeros, 0), "d");

  struct NpcCase {
    const char* text;
    std::optional<NpcEntry> twelve;  // absent: no entry
  };
  const NpcCase npcs[] = {
      {R"({"12": {"name": "a"}, "12": 5})", std::nullopt},
      {R"({"12": "a", "+12": 5})", NpcEntry{"a"}},
      {R"({"12": "a", "+12": [], "012": "c", "+12": "b"})", NpcEntry{"c"}},
      {R"({"12": {"name": "a", "name": 5}})", NpcEntry{""}},
      {R"({"12": {"isBoss": true, "isBoss": "x", "isDummy": true}})", NpcEntry{"", 0, false, true}},
      {R"({"12": {"dungeonId": 7, "dungeonId": 1.5}})", NpcEntry{}},
      {R"({"12": {"dungeonId": 4294967297}})", NpcEntry{"", 1}},
      {R"({"12": {"name": {"name": "deep"}, "isBoss": true}})", NpcEntry{"", 0, true}},
      {R"({"12": {"name": "Training Scarecrow"}, "+12": "b", "12": "c"})", NpcEntry{"b"}},
      {R"({"+12": "b", "12": {"name": "x Punching Bag"}})", NpcEntry{"x Punching Bag", 0, false, true}},
  };
  for (const auto& c : npcs) {
    NpcTable table;
    load_npc_table(table, c.text);
    EXPECT_EQ(table.find(12), c.twelve) << c.text;
  }
}

// A table file is read a piece at a time: names of several bytes a letter
// cross the pieces' bounds, and a file that is not UTF-8 anywhere in it still
// counts as missing (English is read), while one that is only broken leaves
// the table as it was.
TEST(LoadI18n, LargeFilesReadInPieces) {
  std::string big = "{";
  for (int i = 1; i <= 20'000; ++i) big += "\"" + std::to_string(i) + "\": \"火冰雷劍" + std::to_string(i) + "\",";
  big += "\"0\": \"終\"}";
  GameDataFolder folder;
  folder.file("skills", "en", skills_named("Basic Attack")).file("skills", "zh-Hant", big);
  SkillNameTable skills;
  NpcTable npcs;
  load_i18n(skills, npcs, folder.path(), "zh-Hant");
  EXPECT_EQ(skills.size(), 20'001u);
  EXPECT_EQ(skill_name(skills, 12'345), "火冰雷劍12345");
  EXPECT_EQ(skill_name(skills, 0), "終");

  const std::size_t deep = big.rfind("火") + 1;
  for (const auto& [what, text, english] :
       {std::tuple{"a bad byte in a name", big.substr(0, deep) + "\xff" + big.substr(deep + 1), true},
        std::tuple{"a bad byte outside the names", big.substr(0, big.size() - 1) + " \xff}", true},
        std::tuple{"a letter outside the names", big.substr(0, big.size() - 1) + " \xc3\xa9}", false},
        std::tuple{"broken at its end", big.substr(0, big.size() - 1), false}}) {
    folder.file("skills", "zh-Hant", text);
    skills.replace({{5, "before"}});
    load_i18n(skills, npcs, folder.path(), "zh-Hant");
    EXPECT_EQ(skill_name(skills, 10000), english ? "Basic Attack" : "") << what;
    EXPECT_EQ(skill_name(skills, 5), english ? "" : "before") << what;
  }
}
