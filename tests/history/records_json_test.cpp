/*
 * Checks the JSON rules of the smaller record types: skill rows, ping points, target details and
 * actor summaries. Each is read from an object or from an array of values in table order, then
 * written back in compact form. read_back turns the outcome into a string, either that output or
 * the error without its position, and the tables compare it whole or look for a fragment in it.
 * Two tests go beside this path: one calls the document reader directly with bare scalars, the
 * other reads an already parsed tree.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/actor_summary.hpp"
#include "records/json_reader.hpp"
#include "records/target_details.hpp"
#include "support/json_members.hpp"

namespace quorrix {
namespace {

using testing::JsonMembers;
using testing::without_position;

// The 13 members a skill row cannot do without, in table order.
const JsonMembers kSkillRow{{"actorId", "7"},        {"code", "11020000"}, {"name", "\"Strike\""}, {"time", "3"},
                            {"dmg", "900"},          {"multiHitCount", "1"}, {"multiHitDamage", "50"}, {"crit", "1"},
                            {"parry", "0"},          {"back", "2"},        {"perfect", "0"},       {"double", "1"},
                            {"regen", "4"}};

// R needs a static from_json whose result tests as true on success, and a to_json. The error loses
// its position so that tables need not count columns.
template <class R> std::string read_back(const std::string& json) {
  auto r = R::from_json(json);
  return r ? r->to_json() : without_position(r.error());
}

TEST(DetailSkillEntryJson, ObjectForm) {
  const auto minimal = DetailSkillEntry::from_json(kSkillRow.text());
  ASSERT_TRUE(minimal) << minimal.error();
  // parry and perfect are read as 0, which is also their default, so they are left out here.
  // Members absent from the text compare equal to their defaults too.
  EXPECT_EQ(*minimal, (DetailSkillEntry{.actor_id = 7, .code = 11020000, .name = "Strike", .time = 3, .dmg = 900,
                                        .multi_hit_count = 1, .multi_hit_damage = 50, .crit = 1, .back = 2,
                                        .double_hit = 1, .regen = 4}));

  struct Case {
    std::string json;
    std::string expected;  // a member of the compact form read back, or the error
  };
  // smite is read as regeneration and powershard as perfectBlock. An old name and its new name
  // fill the same field, so giving both is a duplicate in either order, and the error uses the new
  // name. With crit and code both dropped, code is named because it comes first in the table. An
  // integer field refuses 3.0 and 3e0 although their value is whole. -2147483648 still fits i32;
  // 2147483648 is one too many.
  const Case cases[] = {
      {kSkillRow.set("smite", "5").text(), R"("ironWall":0,"regeneration":5,"perfectBlock":0,)"},
      {kSkillRow.set("powershard", "6").text(), R"("regeneration":0,"perfectBlock":6,"miss":0,)"},
      {kSkillRow.set("regeneration", "1").set("smite", "5").text(), "duplicate field `regeneration`"},
      {kSkillRow.set("smite", "5").set("regeneration", "1").text(), "duplicate field `regeneration`"},
      {kSkillRow.set("powershard", "5").set("perfectBlock", "1").text(), "duplicate field `perfectBlock`"},
      {kSkillRow.add("code", "1").text(), "duplicate field `code`"},
      {kSkillRow.drop({"regen"}).text(), "missing field `regen`"},
      {kSkillRow.drop({"crit", "code"}).text(), "missing field `code`"},
      {kSkillRow.set("job", "null").text(), "invalid type: null, expected a string"},
      {kSkillRow.set("time", "3.0").text(), "invalid type: floating point `3.0`, expected i32"},
      {kSkillRow.set("time", "3e0").text(), "invalid type: floating point `3e0`, expected i32"},
      {kSkillRow.set("time", "\"3\"").text(), "invalid type: string \"3\", expected i32"},
      {kSkillRow.set("time", "-3").text(), R"("time":-3,)"},
      {kSkillRow.set("code", "-2147483648").text(), R"("code":-2147483648,)"},
      {kSkillRow.set("code", "2147483648").text(), "invalid value: integer `2147483648`, expected i32"},
      {kSkillRow.set("hitTimestamps", "[0,9223372036854775807,-5]").text(), R"("hitTimestamps":[0,9223372036854775807,-5],)"},
      {kSkillRow.set("hitTimestamps", "[1,null]").text(), "invalid type: null, expected i64"},
      {kSkillRow.set("specs", "[true,false,true,true,true,false,true]").text(), R"("specs":[true,false,true,true,true,false,true]})"},
      {kSkillRow.set("specs", "[1]").text(), "invalid type: integer `1`, expected a boolean"},
      {kSkillRow.set("specs", "{}").text(), "invalid type: map, expected a sequence"},
      {kSkillRow.set("Regen", "1").drop({"regen"}).text(), "missing field `regen`"},
      {kSkillRow.set("x", R"({"a":[1,{"b":[]}],"c":null})").set("y", "[[],[{}]]").text(), R"("regen":4,"job":"",)"},
  };
  for (const auto& c : cases) {
    const std::string got = read_back<DetailSkillEntry>(c.json);
    // Both the input and the result are printed, since the fragment alone does not show which case
    // failed.
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.json << "\n  gave " << got;
  }
}

TEST(DetailSkillEntryJson, OldNamesAreNeverWritten) {
  // Different values, 5 and 6, keep the two renamed fields apart in the comparison below.
  const auto row = DetailSkillEntry::from_json(kSkillRow.set("smite", "5").set("powershard", "6").text());
  ASSERT_TRUE(row);
  const std::string out = row->to_json();
  EXPECT_EQ(out.find("smite"), std::string::npos);
  EXPECT_EQ(out.find("powershard"), std::string::npos);
  // Reading the output again must give an equal row, which shows that the values moved to the new
  // names and were not lost.
  EXPECT_EQ(DetailSkillEntry::from_json(out), row);
}

TEST(DetailSkillEntryJson, ArrayFormNamesTheFirstMissingRequiredPosition) {
  // All 27 values in table order; the first n of them make an array of length n.
  const std::vector<std::string> values = {"7", "11020000", "\"Strike\"", "3", "900", "1", "50", "2", "100", "400",
                                           "1", "0", "0", "2", "0", "0", "1", "0", "5", "0", "0", "0", "4",
                                           "\"검성\"", "false", "[10]", "[true]"};
  // Joins the first n values into an array, so prefix(2) is [7,11020000] and prefix(0) is []. n
  // must not exceed the number of values.
  const auto prefix = [&](std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + values[i];
    return s + "]";
  };
  // Pairs of array length and reported position. The position is the index of the first required
  // value that is missing, and optional ones in between are skipped. With 7 values, indexes 7 to 9
  // can be defaulted, so crit at index 10 is reported. With 17 values, indexes 17 to 21 are
  // optional and regen at 22 is named. Inserting or moving a field shifts these numbers.
  const std::pair<std::size_t, std::size_t> short_arrays[] = {{0, 0}, {6, 6}, {7, 10}, {10, 10}, {11, 12}, {12, 12},
                                                              {13, 13}, {14, 15}, {15, 15}, {16, 16}, {17, 22}, {22, 22}};
  for (const auto& [length, position] : short_arrays) {
    EXPECT_EQ(read_back<DetailSkillEntry>(prefix(length)),
              "invalid length " + std::to_string(position) + ", expected struct DetailSkillEntry with 27 elements")
        << length;
  }
  // 23 values end with regen at index 22, the last required one. What follows, from job on, takes
  // its default.
  const auto r23 = DetailSkillEntry::from_json(prefix(23));
  ASSERT_TRUE(r23) << r23.error();
  EXPECT_EQ(r23->regen, 4);
  EXPECT_TRUE(r23->job.empty());
  EXPECT_TRUE(r23->hit_timestamps.empty());
  const auto r27 = DetailSkillEntry::from_json(prefix(27));
  ASSERT_TRUE(r27) << r27.error();
  // regeneration sits at index 18, where the list above has "5".
  EXPECT_EQ(r27->regeneration, 5);
  EXPECT_EQ(r27->specs, std::vector<bool>{true});
  // Cutting off the closing bracket makes room for a 28th value. Extra content after the last
  // field and a bare comma give different errors.
  EXPECT_EQ(read_back<DetailSkillEntry>(prefix(27).substr(0, prefix(27).size() - 1) + ",1]"), "trailing characters");
  EXPECT_EQ(read_back<DetailSkillEntry>(prefix(27).substr(0, prefix(27).size() - 1) + ",]"), "trailing comma");
}

// A document that is one scalar ends there: what follows is trailing text,
// whatever it is.
TEST(JsonDocument, ATopLevelScalarThenMoreText) {
  using json_detail::read_document;
  using json_detail::read_value;
  // The element reader is passed in as an argument, so this exercises the document level alone:
  // the space around the value and the check for what follows it.
  auto number = [](std::string_view t) {
    auto r = read_document<std::int64_t>(t, read_value);
    return r ? std::to_string(*r) : without_position(r.error());
  };
  auto text = [](std::string_view t) {
    auto r = read_document<std::string>(t, read_value);
    return r ? *r : without_position(r.error());
  };
  // Space before and after the number is accepted. A stray bracket gives the same error as a
  // letter or a second number, because no array is open at this level.
  const std::pair<std::string_view, std::string> numbers[] = {
      {"5", "5"}, {" 5 \n", "5"}, {"5 x", "trailing characters"}, {"5 ]", "trailing characters"},
      {"5 6", "trailing characters"}};
  for (const auto& [json, want] : numbers) EXPECT_EQ(number(json), want) << json;
  const std::pair<std::string_view, std::string> texts[] = {
      {R"("a")", "a"}, {R"("a" "b")", "trailing characters"}, {R"("a" x)", "trailing characters"}};
  for (const auto& [json, want] : texts) EXPECT_EQ(text(json), want) << json;
}

// 3000000000 fits tsMs but not pingMs, whose i32 range ends at 2147483647. Members may come in any
// order but are written with tsMs first. Unlike most tables here, this one compares the whole
// string.
TEST(PingPointJson, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"tsMs":3000000000,"pingMs":42})", R"({"tsMs":3000000000,"pingMs":42})"},
      {"[1765800000000,42]", R"({"tsMs":1765800000000,"pingMs":42})"},
      {R"({"pingMs":42,"tsMs":1})", R"({"tsMs":1,"pingMs":42})"},
      {R"({"tsMs":1,"pingMs":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"tsMs":1})", "missing field `pingMs`"},
      {"[1]", "invalid length 1, expected struct PingPoint with 2 elements"},
      {"[1,2,3]", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct PingPoint"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(read_back<PingPoint>(json), expected) << json;
}

TEST(TargetDetailsResponseJson, Forms) {
  // These four are enough to read a response. The other four are written with defaults: 0 for
  // maxHp and startTime, empty lists for pingHistory and healSkills.
  const JsonMembers base{{"targetId", "-5"}, {"totalTargetDamage", "100"}, {"battleTime", "2500"}, {"skills", "[]"}};
  // Elements of a list follow the rules of their own type, so one list can mix array and object
  // forms, as pingHistory does. An error inside a skill row comes out as that row's message,
  // without naming the list. In the array form skills is at index 5, so six values are enough and
  // five are not.
  const std::pair<std::string, std::string> cases[] = {
      {base.text(),
       R"({"targetId":-5,"maxHp":0,"totalTargetDamage":100,"battleTime":2500,"startTime":0,"skills":[],"pingHistory":[],"healSkills":[]})"},
      {base.drop({"skills"}).text(), "missing field `skills`"},
      {base.set("pingHistory", "null").text(), "invalid type: null, expected a sequence"},
      {base.set("skills", "{}").text(), "invalid type: map, expected a sequence"},
      {base.set("skills", "[null]").text(), "invalid type: null, expected struct DetailSkillEntry"},
      {base.set("skills", "[" + kSkillRow.drop({"regen"}).text() + "]").text(), "missing field `regen`"},
      {base.set("pingHistory", "[[5,6],{\"tsMs\":7,\"pingMs\":8}]").text(),
       R"("pingHistory":[{"tsMs":5,"pingMs":6},{"tsMs":7,"pingMs":8}],)"},
      {"[1,2,3,4,5,[]]", R"({"targetId":1,"maxHp":2,"totalTargetDamage":3,"battleTime":4,"startTime":5,"skills":[],)"},
      {"[1,2,3,4,5]", "invalid length 5, expected struct TargetDetailsResponse with 8 elements"},
      {"[1,2,3,4,5,[],[],[],9]", "trailing characters"},
  };
  for (const auto& [json, expected] : cases) {
    const std::string got = read_back<TargetDetailsResponse>(json);
    EXPECT_NE(got.find(expected), std::string::npos) << json << "\n  gave " << got;
  }
}

TEST(TargetDetailsResponseJson, EmptyListsInBothLayouts) {
  // Empty lists are written as [] in both layouts and never left out, and the pretty form does not
  // break them over two lines.
  const TargetDetailsResponse empty{};
  EXPECT_EQ(empty.to_json(),
            R"({"targetId":0,"maxHp":0,"totalTargetDamage":0,"battleTime":0,"startTime":0,"skills":[],"pingHistory":[],"healSkills":[]})");
  EXPECT_EQ(empty.to_json_pretty(),
            "{\n  \"targetId\": 0,\n  \"maxHp\": 0,\n  \"totalTargetDamage\": 0,\n  \"battleTime\": 0,\n"
            "  \"startTime\": 0,\n  \"skills\": [],\n  \"pingHistory\": [],\n  \"healSkills\": []\n}");
}

TEST(TargetDetailsResponseJson, ParsedValueFailsWithoutPosition) {
  // The same nine-element text read directly fails with "trailing characters". A parsed array
  // already knows its length, so the error can state 9.
  const auto r = TargetDetailsResponse::from_value(nlohmann::json::parse("[1,2,3,4,5,[],[],[],9]"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 9, expected fewer elements in array");
}

TEST(DetailsActorSummaryJson, Forms) {
  // 18014398509481985 is 2^54 + 1, which a double cannot hold, so an exact result shows that dbid
  // never passes through floating point. The next value is 2^64 - 1, the top of u64. Only actorId
  // and nickname are required. "Job" with a capital is skipped as unknown and job stays empty. The
  // last case has 15 values for 14 fields.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"actorId":5,"nickname":"Aria"})",
       R"({"actorId":5,"nickname":"Aria","job":"","jobId":0,"partyHeal":0,"regen":0,"damageReceived":0,"hitsReceived":0,)"
       R"("dbid":0,"serverId":0,"isSupporter":false,"level":0,"gearScore":0,"combatPower":0})"},
      {R"({"actorId":5,"nickname":"A","dbid":18014398509481985})", R"("dbid":18014398509481985,)"},
      {R"({"actorId":5,"nickname":"A","dbid":18446744073709551615})", R"("dbid":18446744073709551615,)"},
      {R"({"actorId":5,"nickname":"A","dbid":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"actorId":5,"nickname":"A","serverId":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"actorId":5,"nickname":"A","extra":[{"x":1}],"Job":"y"})", R"("nickname":"A","job":"",)"},
      {R"({"actorId":5})", "missing field `nickname`"},
      {R"({"ActorId":5,"nickname":"A"})", "missing field `actorId`"},
      {R"([5,"A"])", R"({"actorId":5,"nickname":"A","job":"",)"},
      {"[5]", "invalid length 1, expected struct DetailsActorSummary with 14 elements"},
      {R"([5,"A","",0,0,0,0,0,0,0,false,0,0,0,1])", "trailing characters"},
  };
  for (const auto& [json, expected] : cases) {
    const std::string got = read_back<DetailsActorSummary>(json);
    EXPECT_NE(got.find(expected), std::string::npos) << json << "\n  gave " << got;
  }
}

}  // namespace
}  // namespace quorrix
