#include "base/ordered_json.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quorrix;
using Json = nlohmann::ordered_json;

namespace {

// An object text of `count` members "k0".."k{count-1}" in that order, the value
// of each its number, and then the extra text (more members) before the brace.
std::string numbered_object(std::size_t count, const std::string& extra = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + extra + "}";
}

// Every text gives what nlohmann's own ordered parser gives: the same members
// in the same order (the dump shows it), or the same refusal.
TEST(OrderedJson, ReadsAsTheLibrarysOwnOrderedParser) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":2,"c":{"z":[1,{"y":null,"x":true}],"w":"v"}})",
      R"({"a":1,"b":2,"a":3})",                           // repeated: first place, last value
      R"({"a":{"x":1},"b":2,"a":[5]})",                   // repeated with a container in between
      numbered_object(40, R"(,"k3":"again","k39":{"n":1},"k40":0)"),  // repeats past the index size
      numbered_object(15, R"(,"k0":"late")"),              // the member that makes the index
      R"([{"a":1,"a":2},[],{},"\u00e9\ud83d\ude00",-0,1.5e3,18446744073709551615,-9223372036854775808])",
      R"("text")", "12", "null", " \r\n\t[]\n",
      "", " ", "[1,", R"({"a":1} x)", R"({"a" 1})", R"({"a":1,})", "1e400", R"("\ud800")", "{\"a\":\"\x01\"}",
      "\xEF\xBB\xBF{}", "[1] [2]",
  };
  for (const auto& text : texts) {
    const Json expected = Json::parse(text, nullptr, false);
    const Json got = parse_ordered_json(text);
    ASSERT_EQ(got.is_discarded(), expected.is_discarded()) << text;
    if (!expected.is_discarded()) {
      EXPECT_EQ(got.dump(), expected.dump()) << text;
    }
  }
}

// 200,000 members: a reader that searches the members before each new one
// takes minutes here (the test's time limit), a linear one well under a second.
TEST(OrderedJson, TwoHundredThousandMembersInTheirOrder) {
  constexpr std::size_t kCount = 200'000;
  const Json j = parse_ordered_json(numbered_object(kCount, R"(,"k7":"last")"));
  ASSERT_TRUE(j.is_object());
  ASSERT_EQ(j.size(), kCount);
  auto it = j.begin();
  EXPECT_EQ(it.key(), "k0");
  std::advance(it, 7);
  EXPECT_EQ(it.key(), "k7");
  EXPECT_EQ(it.value(), "last");
  EXPECT_EQ((--j.end()).key(), "k199999");

  Json built = Json::object();
  for (std::size_t i = kCount; i-- > 0;) append_new_member(built, "m" + std::to_string(i), i);
  ASSERT_EQ(built.size(), kCount);
  EXPECT_EQ(built.begin().key(), "m199999");
  EXPECT_EQ(built["m0"], 0);
}

}  // namespace
