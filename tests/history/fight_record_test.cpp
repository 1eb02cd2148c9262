/*
 * Checks how fight records and their summaries are read from JSON and written back. Text goes in
 * through from_json, or an already parsed tree through from_value, and comes out through to_json,
 * to_json_pretty or list_to_json, to be compared with golden files or with short fragments. The
 * case tables build their input by editing kRecord, which is const, so each edit yields a separate
 * value and no case affects another. read_back folds success and failure into one string, so a
 * table can mix accepted and rejected input. The tests share no other state and can run in any
 * order.
 */
#include "records/fight_record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/json_members.hpp"

namespace quorrix {
namespace {

using testing::JsonMembers;
using testing::without_position;

// Binary mode keeps the bytes as stored, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string, not an error, so callers have to check for that.
std::string golden(const char* name) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/history/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FightRecordJson, GoldenFilesReadAndWriteBackByteForByte) {
  const std::string pretty = golden("fight_record.pretty.json");
  const std::string compact = golden("fight_record.compact.json");
  // An empty string here means the golden file was not read. Stopping now keeps that apart from a
  // parse error further down.
  ASSERT_FALSE(pretty.empty());
  const auto from_pretty = FightRecord::from_json(pretty);
  ASSERT_TRUE(from_pretty) << from_pretty.error();
  EXPECT_EQ(from_pretty->to_json_pretty(), pretty);
  EXPECT_EQ(from_pretty->to_json(), compact);
  const auto from_compact = FightRecord::from_json(compact);
  ASSERT_TRUE(from_compact) << from_compact.error();
  EXPECT_EQ(*from_compact, *from_pretty);
  // The two parsers hold members differently: json sorts them by name, while ordered_json keeps
  // the order of the text. Equal records from both show that member order has no effect on
  // reading.
  EXPECT_EQ(FightRecord::from_value(nlohmann::json::parse(pretty)), from_pretty);
  EXPECT_EQ(FightRecord::from_value(nlohmann::ordered_json::parse(compact)), from_pretty);
  // Spot checks that the golden text means what it says.
  EXPECT_EQ(from_pretty->target_id, -2147483000);
  // This is 2^64 - 1, the largest unsigned 64-bit value. It would change if it passed through a
  // signed integer or a double.
  EXPECT_EQ(from_pretty->actors.at(0).dbid, 18446744073709551615ull);
  EXPECT_EQ(from_pretty->boss_name, "Orc \"Warlord\" \\ 오크\t\x01");
  ASSERT_TRUE(from_pretty->buffs);
  EXPECT_EQ(from_pretty->buffs->size(), 2u);
}

TEST(FightRecordJson, StringEscapes) {
  FightRecord r;
  // The length is the byte count of the literal in UTF-8: 16 single bytes up to the space after
  // \x7f, 2 for é, 1 for a space and 3 for 漢. It has to be changed along with the text. The NUL is
  // appended separately.
  r.boss_name = std::string("q\" b\\ \b\f\n\r\t \x1f \x7f é 漢", 22);
  r.boss_name += '\0';
  // A lone 0xFF byte is not valid UTF-8. It is written as U+FFFD, the bytes EF BF BD, so the id
  // does not survive the round trip and only boss_name is compared after reading back.
  r.id = "bad \xff utf8";
  const std::string out = r.to_json();
  EXPECT_NE(out.find(R"("bossName":"q\" b\\ \b\f\n\r\t \u001f )" "\x7f" R"( é 漢\u0000")"), std::string::npos) << out;
  EXPECT_NE(out.find("\"id\":\"bad \xEF\xBF\xBD utf8\""), std::string::npos);
  const auto back = FightRecord::from_json(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->boss_name, r.boss_name);
}

// Every required member, in table order; the array form takes their values.
const JsonMembers kRecord{{"id", "\"f1\""},
                          {"bossName", "\"Boss\""},
                          {"targetId", "77"},
                          {"startTimeMs", "1765800000000"},
                          {"durationMs", "30000"},
                          {"totalDamage", "5000"},
                          {"jobs", "[\"검성\"]"},
                          {"jobIds", "[11]"},
                          {"details", R"({"targetId":77,"totalTargetDamage":5000,"battleTime":30000,"skills":[]})"},
                          {"actors", "[]"}};

// Gives the compact form when reading succeeds and the error without its position when it fails.
std::string read_back(const std::string& json) {
  auto r = FightRecord::from_json(json);
  return r ? r->to_json() : without_position(r.error());
}

// Unknown members are skipped, whatever their nesting, but their numbers must still be in range:
// 1e999 fails. Names are case-sensitive, so "Id" counts as unknown and `id` is reported missing.
// With both id and jobs gone, the error names id, the earlier one in the table. jobIds may be
// absent and then reads as an empty list, but an explicit null is refused.
TEST(FightRecordJson, ReadRules) {
  // In the array form, the reported length is the index of the first required value that is
  // missing. Seven values fill indexes 0 to 6; index 7, jobIds, can be defaulted, so the error
  // names 8, the index of details. Eight values also give 8, and nine give 9 for actors. Ten
  // values are enough, sixteen fill every position, and a seventeenth is trailing text.
  const std::pair<std::string, std::string> cases[] = {
      {kRecord.drop({"jobIds"}).text(),
       R"("jobs":["검성"],"jobIds":[],"details":)"},
      {kRecord.text(), R"("actors":[],"isTrain":false,"appVersion":"","mobCode":0,"dungeonId":0,"serverId":0})"},
      {kRecord.drop({"details"}).text(), "missing field `details`"},
      {kRecord.drop({"id", "jobs"}).text(), "missing field `id`"},
      {kRecord.add("id", "\"f2\"").text(), "duplicate field `id`"},
      {kRecord.drop({"id"}).set("Id", "\"f1\"").text(), "missing field `id`"},
      {kRecord.set("whatever", R"({"deep":[1,[2,{"x":null}]]})").text(), R"({"id":"f1","bossName":"Boss",)"},
      {kRecord.set("whatever", "1e999").text(), "number overflow parsing '1e999'"},
      {kRecord.set("serverId", "65536").text(), "invalid value: integer `65536`, expected u16"},
      {kRecord.set("serverId", "65535").text(), R"("serverId":65535})"},
      {kRecord.set("targetId", "2147483648").text(), "invalid value: integer `2147483648`, expected i32"},
      {kRecord.set("targetId", "-5").text(), R"("targetId":-5,)"},
      {kRecord.set("startTimeMs", "1.7e12").text(), "invalid type: floating point `1.7e12`, expected i64"},
      {kRecord.set("isTrain", "null").text(), "invalid type: null, expected a boolean"},
      {kRecord.set("jobIds", "null").text(), "invalid type: null, expected a sequence"},
      {kRecord.set("jobs", "[1]").text(), "invalid type: integer `1`, expected a string"},
      {kRecord.set("details", "[77,0,5000,30000,0,[]]").text(), R"("details":{"targetId":77,"maxHp":0,)"},
      {kRecord.set("details", "[77,0,5000,30000,0]").text(),
       "invalid length 5, expected struct TargetDetailsResponse with 8 elements"},
      {kRecord.set("details", "\"none\"").text(), "invalid type: string \"none\", expected struct TargetDetailsResponse"},
      {kRecord.set("actors", R"([{"nickname":"A"}])").text(), "missing field `actorId`"},
      {kRecord.set("buffs", R"([{"on":1,"id":-1,"by":2}])").text(), "invalid value: integer `-1`, expected u32"},
      {kRecord.set("buffs", R"([{"on":1,"id":2,"by":3,"skill":4294967296}])").text(),
       "invalid value: integer `4294967296`, expected u32"},
      {kRecord.text() + "\r\n", R"({"id":"f1",)"},
      {kRecord.text() + " {}", "trailing characters"},
      {"\"f1\"", "invalid type: string \"f1\", expected struct FightRecord"},
      {"", "EOF while parsing a value"},
      {kRecord.array(10), R"({"id":"f1","bossName":"Boss","targetId":77,)"},
      {kRecord.array(9), "invalid length 9, expected struct FightRecord with 16 elements"},
      {kRecord.array(8), "invalid length 8, expected struct FightRecord with 16 elements"},
      {kRecord.array(7), "invalid length 8, expected struct FightRecord with 16 elements"},
      {kRecord.array(10).substr(0, kRecord.array(10).size() - 1) + R"(,true,"v",1,2,3,null,"extra"])",
       "trailing characters"},
      {kRecord.array(10).substr(0, kRecord.array(10).size() - 1) + R"(,true,"v",1,2,3,[]])", R"("serverId":3,"buffs":[]})"},
  };
  for (const auto& [json, expected] : cases) {
    const std::string got = read_back(json);
    // Expected strings are fragments, either of the output or of the error, so a search is used
    // instead of equality.
    EXPECT_NE(got.find(expected), std::string::npos) << json << "\n  gave " << got;
  }
}

// Absent and null both read as no list, and then no member is written. An empty list is a
// different state and is written as [].
TEST(FightRecordJson, BuffsAbsentEmptyAndNull) {
  struct Case {
    std::string json;
    // Tells both whether buffs holds a value after reading and whether the pretty form names the
    // member.
    bool present;
    const char* tail;  // end of the compact form written back
  };
  const Case cases[] = {
      {kRecord.text(), false, R"("serverId":0})"},
      {kRecord.set("buffs", "[]").text(), true, R"("serverId":0,"buffs":[]})"},
      {kRecord.set("buffs", "null").text(), false, R"("serverId":0})"},
      {kRecord.set("buffs", R"([{"on":1,"id":2,"by":3}])").text(), true, R"("buffs":[{"on":1,"id":2,"by":3,"up":0}]})"},
  };
  for (const auto& c : cases) {
    const auto r = FightRecord::from_json(c.json);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->buffs.has_value(), c.present) << c.json;
    const std::string compact = r->to_json();
    // Comparing only the end works because buffs is the last member written. In the last case up
    // is added as 0, while the absent skill stays out.
    EXPECT_TRUE(compact.ends_with(c.tail)) << compact;
    EXPECT_EQ(r->to_json_pretty().find("\"buffs\"") != std::string::npos, c.present);
  }
  FightRecord empty_buffs;
  // emplace() makes the optional hold an empty list, which the pretty form keeps on one line.
  empty_buffs.buffs.emplace();
  EXPECT_TRUE(empty_buffs.to_json_pretty().ends_with("  \"serverId\": 0,\n  \"buffs\": []\n}"));
}

TEST(FightRecordJson, ErrorsFromTextCarryLineAndColumn) {
  const auto r = FightRecord::from_json("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}");
  ASSERT_FALSE(r);
  // Column 6 is the closing quote of the second "id" key, so a duplicate is reported before its
  // value is read.
  EXPECT_EQ(r.error(), "duplicate field `id` at line 3 column 6");
  const auto missing = FightRecord::from_json("{\n  \"id\": \"a\"\n}");
  ASSERT_FALSE(missing);
  // A missing member is known only once the object ends, hence the position of the closing brace.
  EXPECT_EQ(missing.error(), "missing field `bossName` at line 3 column 1");
}

TEST(FightRecordJson, ParsedValueRules) {
  using nlohmann::json;
  json a = json::parse(kRecord.array(10));
  // Ten values plus these seven make 17, one more than the record has. The null falls on buffs,
  // where it is allowed, so only the length is wrong.
  for (const json& v : {json(false), json(""), json(0), json(0), json(0), json(nullptr), json("extra")}) a.push_back(v);
  const std::pair<json, const char*> cases[] = {
      {a, "invalid length 17, expected fewer elements in array"},
      {json(5), "invalid type: integer `5`, expected struct FightRecord"},
      {json::parse(kRecord.set("durationMs", "1.0").text()), "invalid type: floating point `1.0`, expected i64"},
      {json::parse(kRecord.drop({"actors"}).text()), "missing field `actors`"},
  };
  for (const auto& [value, expected] : cases) {
    const auto r = FightRecord::from_value(value);
    ASSERT_FALSE(r) << value.dump();
    // Errors from a parsed tree carry no position, so the whole message can be compared.
    EXPECT_EQ(r.error(), expected);
  }
  const auto ok = FightRecord::from_value(json::parse(kRecord.set("buffs", "null").text()));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->buffs);
}

TEST(FightSummaryJson, ReadsAStoredRecordAndWritesAllMembers) {
  const auto stored = FightRecord::from_json(golden("fight_record.pretty.json"));
  ASSERT_TRUE(stored);
  // A summary is read straight from the text of a full record; members it has no use for, such as
  // details, are passed over.
  const auto s = FightSummary::from_json(stored->to_json_pretty());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, stored->id);
  EXPECT_EQ(s->start_time_ms, stored->start_time_ms);
  EXPECT_EQ(s->jobs, stored->jobs);
  // The number comes from the golden file and must change with it.
  EXPECT_EQ(s->dungeon_id, 310);
  EXPECT_FALSE(s->is_live);
  EXPECT_TRUE(s->member_jobs.empty());

  const FightSummary row{.id = "x", .boss_name = "B", .jobs = {"a"}, .member_jobs = {"a", "a"}};
  EXPECT_EQ(FightSummary::list_to_json({}), "[]");
  const std::string one =
      R"({"id":"x","bossName":"B","targetId":0,"startTimeMs":0,"durationMs":0,"totalDamage":0,"jobs":["a"],"jobIds":[],)"
      R"("isTrain":false,"isLive":false,"appVersion":"","mobCode":0,"dungeonId":0,"memberJobs":["a","a"]})";
  EXPECT_EQ(FightSummary::list_to_json({row, row}), "[" + one + "," + one + "]");

  // The first seven members of record and summary come in the same order, so six record values
  // leave jobs, at index 6, as the first one missing.
  EXPECT_EQ(without_position(FightSummary::from_json(kRecord.array(6)).error()),
            "invalid length 6, expected struct FightSummary with 14 elements");
  EXPECT_EQ(without_position(FightSummary::from_json(kRecord.drop({"jobs"}).text()).error()), "missing field `jobs`");
}

}  // namespace
}  // namespace quorrix
