/*
 * Pins how a BuffTrack is written to JSON and read back, down to the wording of its errors.
 * Reading starts either from raw text, where an error ends in a line and column, or from an
 * already parsed value, where there is no position to report. The tests build their own values and
 * share no state.
 */
#include "records/buff_track.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorrix {
namespace {

struct ReadCase {
  const char* json;
  const char* expected;  // compact form read back, or the error text
};

// Folds both outcomes into one string, so a table row needs no flag for success. A good read is
// written out again, which shows the defaults filled in and unknown members dropped.
std::string read_back(std::string_view json) {
  auto r = BuffTrack::from_json(json);
  return r ? r->to_json() : r.error();
}

TEST(BuffTrackJson, WritesDefaultedMembersOnlyWhenSet) {
  // Of the eight members, on, id, by and up are written even at zero; the other four stay out
  // while they hold their defaults.
  const BuffTrack bare{.on = 0, .id = 0, .by = 0};
  EXPECT_EQ(bare.to_json(), R"({"on":0,"id":0,"by":0,"up":0})");

  // Both id and skill lie above the signed 32-bit maximum, skill at the unsigned one, so a signed
  // step on the way would change them.
  const BuffTrack full{.on = -7, .summon = true, .id = 4000000000u, .by = 12, .skill = 4294967295u,
                       .passive = true, .segs = "0,1500,2,1;2000,2500,1,9", .up = 2000};
  EXPECT_EQ(full.to_json(),
            R"({"on":-7,"summon":true,"id":4000000000,"by":12,"skill":4294967295,"passive":true,)"
            R"("segs":"0,1500,2,1;2000,2500,1,9","up":2000})");
  EXPECT_EQ(full.to_json_pretty(),
            "{\n  \"on\": -7,\n  \"summon\": true,\n  \"id\": 4000000000,\n  \"by\": 12,\n"
            "  \"skill\": 4294967295,\n  \"passive\": true,\n  \"segs\": \"0,1500,2,1;2000,2500,1,9\",\n"
            "  \"up\": 2000\n}");
  for (const auto& b : {bare, full}) {
    EXPECT_EQ(BuffTrack::from_json(b.to_json()), b);
    EXPECT_EQ(BuffTrack::from_json(b.to_json_pretty()), b);
  }
}

TEST(BuffTrackJson, ReadRules) {
  // Inside an object a wrong number is reported at the character after it, a wrong string at its
  // closing quote: 1.0 as the value of a leading "on" fills columns 7 to 9 and the error says 10,
  // while "1" in the same place says 9. The array form takes the members in the order they are
  // written and may stop after by, the fourth.
  const ReadCase cases[] = {
      {R"({"on":1,"id":2,"by":3})", R"({"on":1,"id":2,"by":3,"up":0})"},
      {R"({"by":3,"up":9,"id":2,"on":1,"segs":""})", R"({"on":1,"id":2,"by":3,"up":9})"},
      {R"({"on":1,"id":2,"by":3,"extra":{"a":[1,{"b":null}]},"On":5})", R"({"on":1,"id":2,"by":3,"up":0})"},
      {"[1,false,2,3]", R"({"on":1,"id":2,"by":3,"up":0})"},
      {R"([1,true,2,3,4,true,"s",5])", R"({"on":1,"summon":true,"id":2,"by":3,"skill":4,"passive":true,"segs":"s","up":5})"},
      {"  {\"on\":1,\"id\":2,\"by\":3}\r\n", R"({"on":1,"id":2,"by":3,"up":0})"},
      {R"({"on":1,"id":2})", "missing field `by` at line 1 column 15"},
      {R"({"id":2,"by":3})", "missing field `on` at line 1 column 15"},
      {R"({"on":1,"id":2,"by":3,"on":4})", "duplicate field `on` at line 1 column 26"},
      {"[1,false,2]", "invalid length 3, expected struct BuffTrack with 8 elements at line 1 column 11"},
      {"[]", "invalid length 0, expected struct BuffTrack with 8 elements at line 1 column 2"},
      {R"([1,false,2,3,0,false,"",0,9])", "trailing characters at line 1 column 28"},
      {R"({"on":1.0,"id":2,"by":3})", "invalid type: floating point `1.0`, expected i32 at line 1 column 10"},
      {R"({"on":1e2,"id":2,"by":3})", "invalid type: floating point `1e2`, expected i32 at line 1 column 10"},
      {R"({"on":"1","id":2,"by":3})", "invalid type: string \"1\", expected i32 at line 1 column 9"},
      {R"({"on":null,"id":2,"by":3})", "invalid type: null, expected i32 at line 1 column 10"},
      {R"({"on":1,"id":-1,"by":3})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {R"({"on":1,"id":2,"by":3,"skill":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {R"({"on":2147483648,"id":2,"by":3})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {R"({"on":1,"id":2,"by":3,"summon":1})", "invalid type: integer `1`, expected a boolean at line 1 column 33"},
      {R"({"on":1,"id":2,"by":3,"segs":null})", "invalid type: null, expected a string at line 1 column 33"},
      {"5", "invalid type: integer `5`, expected struct BuffTrack at line 1 column 1"},
      {R"({"on":1,"id":2,"by":3} {})", "trailing characters at line 1 column 24"},
      {R"({"on":1,)", "EOF while parsing an object at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.json), c.expected) << c.json;
}

TEST(BuffTrackJson, RefusesDeepNestingInSkippedValues) {
  // The unknown member x is skipped, yet its brackets still count towards the nesting limit: 200
  // levels are refused and 100 pass. The comparison takes 24 characters, the length of the
  // message's fixed start.
  const std::string deep = R"({"on":1,"id":2,"by":3,"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(read_back(deep).substr(0, 24), "recursion limit exceeded");
  const std::string fine = R"({"on":1,"id":2,"by":3,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(read_back(fine), R"({"on":1,"id":2,"by":3,"up":0})");
}

TEST(BuffTrackJson, ParsedValueRules) {
  using nlohmann::json;
  EXPECT_EQ(BuffTrack::from_value(json::parse(R"({"on":1,"id":2,"by":3,"up":4})")), (BuffTrack{.on = 1, .id = 2, .by = 3, .up = 4}));
  // Nine elements give a length error here, while the same array as text fails with trailing
  // characters after the eighth.
  const std::pair<json, const char*> rejects[] = {
      {json::parse(R"([1,false,2,3,0,false,"",0,9])"), "invalid length 9, expected fewer elements in array"},
      {json::parse("[1,false]"), "invalid length 2, expected struct BuffTrack with 8 elements"},
      {json::parse(R"({"on":1,"id":2,"by":3.0})"), "invalid type: floating point `3.0`, expected i32"},
      {json::parse(R"({"on":1,"id":2})"), "missing field `by`"},
      {json("x"), "invalid type: string \"x\", expected struct BuffTrack"},
  };
  for (const auto& [value, expected] : rejects) {
    auto r = BuffTrack::from_value(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), expected);
  }
}

}  // namespace
}  // namespace quorrix
