// The strict argument getters: one table per kind of value.
#include <gtest/gtest.h>

#include "app/commands/dispatch.hpp"

namespace {

using quorrix::app::Args;
using quorrix::app::Json;

struct Case {
  const char* what;
  Json value;      // under key "k"; a discarded value means "key missing"
  bool accepted;
};

// A discarded value cannot be mistaken for JSON null, so the tables can test an absent key and a
// null one separately.
Json missing() { return Json(Json::value_t::discarded); }

Json object_with(const Json& v) {
  Json o = Json::object();
  if (!v.is_discarded()) o["k"] = v;
  return o;
}

// Runs one getter over its table. A refusal must also begin with the fixed text naming the key and
// the command; what follows that prefix is left open here.
template <class Get> void check(const char* kind, const std::vector<Case>& cases, Get get) {
  for (const auto& c : cases) {
    Json o = object_with(c.value);
    Args args("cmd_name", o);
    auto r = get(args);
    EXPECT_EQ(r.has_value(), c.accepted) << kind << ": " << c.what;
    if (!r) {
      EXPECT_EQ(r.error().rfind("invalid argument 'k' of command cmd_name: ", 0), 0u) << r.error();
    }
  }
}

TEST(ArgumentGetters, IntegersRefuseFractionsExponentsAndValuesOutOfRange) {
  // The kind of number decides, not its value: 2.0 and 1e2 are whole, yet both are refused because
  // JSON parsing stores them as floating point.
  check("u16", {{"zero", 0, true}, {"max", 65535, true}, {"above", 65536, false}, {"negative", -1, false},
                {"fraction", 1.5, false}, {"whole fraction", 2.0, false}, {"exponent", Json::parse("1e2"), false},
                {"text", "5", false}, {"bool", true, false}, {"null", nullptr, false}, {"missing", missing(), false}},
        [](const Args& a) { return a.u16("k"); });
  // The limits are widened to 64 bits before stepping past them, as the sum in 32 bits would
  // overflow.
  check("i32", {{"min", INT32_MIN, true}, {"max", INT32_MAX, true}, {"below", std::int64_t{INT32_MIN} - 1, false},
                {"above", std::int64_t{INT32_MAX} + 1, false}, {"array", Json::array({1}), false}},
        [](const Args& a) { return a.i32("k"); });
  // UINT64_MAX is held as an unsigned JSON number, so it must be refused rather than wrap to -1.
  check("i64", {{"min", INT64_MIN, true}, {"max", INT64_MAX, true}, {"u64 max", UINT64_MAX, false}},
        [](const Args& a) { return a.i64("k"); });
  check("u64", {{"max", UINT64_MAX, true}, {"negative", -5, false}}, [](const Args& a) { return a.u64("k"); });
  check("f64", {{"integer", 3, true}, {"fraction", 0.25, true}, {"exponent", Json::parse("2e-3"), true},
                {"text", "1.0", false}},
        [](const Args& a) { return a.f64("k"); });
}

TEST(ArgumentGetters, OtherTypesMatchTheirJsonKindExactly) {
  check("bool", {{"true", true, true}, {"text true", "true", false}, {"one", 1, false}},
        [](const Args& a) { return a.boolean("k"); });
  check("string", {{"empty", "", true}, {"number", 1, false}, {"object", Json::object(), false}},
        [](const Args& a) { return a.string("k"); });
  // One bad element refuses the whole array, while an empty array is a valid value.
  check("i32 array", {{"empty", Json::array(), true}, {"ints", Json::array({1, -2}), true},
                      {"fraction inside", Json::array({1, 2.5}), false}, {"null inside", Json::array({nullptr}), false},
                      {"too big inside", Json::array({std::int64_t{1} << 40}), false}, {"not array", 3, false}},
        [](const Args& a) { return a.i32_array("k"); });
  // A raw argument may be null but must be present, unlike the optional getters, which take both
  // cases as no value.
  check("raw", {{"null", nullptr, true}, {"object", Json::object({{"a", 1}}), true}, {"missing", missing(), false}},
        [](const Args& a) { return a.raw("k"); });
}

TEST(ArgumentGetters, OptionalsTakeNullAndAbsenceAsNoValueButStillCheckTheType) {
  check("opt u16", {{"missing", missing(), true}, {"null", nullptr, true}, {"value", 7, true}, {"above", 70000, false},
                    {"text", "7", false}},
        [](const Args& a) { return a.opt_u16("k"); });
  // The table only shows that null is accepted; this shows that it comes out as an empty optional.
  Json o = {{"k", nullptr}};
  EXPECT_FALSE(Args("c", o).opt_string("k").value().has_value());
  Json v = {{"k", "x"}};
  EXPECT_EQ(Args("c", v).opt_string("k").value(), "x");
}

TEST(ArgumentGetters, RecordsComeInObjectOrArrayFormAndCarryTheReadersComplaint) {
  // Takes either form of the record and returns its own error text, so the test can see that text
  // passed on behind the standard prefix.
  std::function<quorrix::Result<int>(const Json&)> reader = [](const Json& j) -> quorrix::Result<int> {
    if (j.is_array() && j.size() == 1) return j[0].get<int>();
    if (j.is_object() && j.contains("n")) return j["n"].get<int>();
    return quorrix::Err(std::string("missing field n"));
  };
  Json as_object = {{"k", {{"n", 4}}}};
  Json as_array = {{"k", Json::array({5})}};
  Json bad = {{"k", Json::object()}};
  Json scalar = {{"k", 3}};
  EXPECT_EQ(Args("c", as_object).record("k", reader).value(), 4);
  EXPECT_EQ(Args("c", as_array).record("k", reader).value(), 5);
  EXPECT_EQ(Args("c", bad).record("k", reader).error(), "invalid argument 'k' of command c: missing field n");
  // The scalar is neither form. Only the refusal is checked, not its wording.
  EXPECT_FALSE(Args("c", scalar).record("k", reader).has_value());
}

TEST(CommandTable, HoldsTheSeventyEightNamesWithTheirKinds) {
  const auto& table = quorrix::app::command_table();
  EXPECT_EQ(table.size(), 78u);
  std::size_t async = 0;
  for (const auto& e : table) {
    // Comparing addresses, not names, also catches duplicates: if two entries shared a name, the
    // lookup could return only one of them and the other would fail.
    EXPECT_EQ(quorrix::app::find_command(e.name), &e) << e.name;
    EXPECT_GE(e.name.size(), 8u);
    EXPECT_LE(e.name.size(), 28u);
    EXPECT_NE(e.name.size(), 23u);
    // The comparison adds 1 for an asynchronous command and 0 for another kind.
    async += e.kind == quorrix::app::CommandKind::Async;
  }
  EXPECT_EQ(async, 26u);
}

}  // namespace
