#include <gtest/gtest.h>

#include <string>

#include "base/log_text.hpp"
#include "base/text.hpp"

using namespace quorrix;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// How each writer treats the same malformed and awkward input.
TEST(Text, Utf8FormsOfEachWriter) {
  struct Case {
    std::string in;
    std::string json;   // the records' JSON strings: one U+FFFD per bad byte
    std::string lossy;  // file and device names: one U+FFFD per bad sequence
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "plain", "\"plain\""},
      {"\xE2\x82" "A", "\"" + kFffd + kFffd + "A\"", kFffd + "A", "\"\\u{fffd}A\""},  // cut sequence
      {"\xC0\x80", "\"" + kFffd + kFffd + "\"", kFffd + kFffd, "\"\\u{fffd}\\u{fffd}\""},  // overlong
      {"\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\"", kFffd + kFffd + kFffd,
       "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},  // surrogate
      {"\xF0\x9F\x98", "\"" + kFffd + kFffd + kFffd + "\"", kFffd, "\"\\u{fffd}\""},  // cut by the end
      {"오크 \xC2\xA0", "\"오크 \xC2\xA0\"", "오크 \xC2\xA0", "\"오크 \\u{a0}\""},
      {std::string("q\"\\\t\n\0\x01\x7F", 8), "\"q\\\"\\\\\\t\\n\\u0000\\u0001\x7F\"",
       std::string("q\"\\\t\n\0\x01\x7F", 8), "\"q\\\"\\\\\\t\\n\\0\\u{1}\\u{7f}\""},
  };
  for (const auto& c : cases) {
    std::string json;
    append_json_string(json, c.in);
    EXPECT_EQ(json, c.json) << c.quoted;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.quoted;
    EXPECT_EQ(quote_text(c.in), c.quoted);
  }
}

// Text from outside goes into a log line whole up to the bound; past it, cut at
// the start of a character with its size said.
TEST(Text, LoggedTextIsCutAtTheBoundWithItsSize) {
  const std::size_t bound = kMaxLoggedTextBytes;
  const std::string a(bound, 'a');
  struct Case {
    std::string in;
    std::string logged;
  };
  const Case cases[] = {
      {"a\nb", "\"a\\nb\""},
      {a, "\"" + a + "\""},
      {a + "b", "\"" + a + "\u2026\" (1025 bytes)"},
      // "오" is three bytes: the one that would end past the bound is left out whole.
      {a.substr(1) + "오" + "x", "\"" + a.substr(1) + "\u2026\" (1027 bytes)"},
      {std::string(5'000'000, 'x'), "\"" + std::string(bound, 'x') + "\u2026\" (5000000 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_quoted(c.in), c.logged) << c.in.size();
}

TEST(Text, Utf8PrefixWaitsOnlyForACutSequence) {
  struct Case {
    std::string in;
    std::size_t prefix;
    bool complete;
  };
  const Case cases[] = {
      {"abc", 3, true},
      {"ab\xE2\x82", 2, true},        // the rest may come with the next block
      {"ab\xF0\x9F\x98", 2, true},
      {"ab\xC3", 2, true},
      {"ab\x80", 2, false},           // a continuation byte with no lead
      {"ab\xC0", 2, false},           // never a lead
      {"ab\xE2\x82" "c", 2, false},   // cut in the middle, not by the end
      {"\xE2\x82\xAC", 3, true},
      // Longer plain runs, read a word at a time, up to what stops them.
      {"0123456789abcdef", 16, true},
      {"01234567\x80" "89abcdef", 8, false},
      {"0123456789\xE2\x82\xAC" "abcdefgh", 21, true},
      {"0123456789abcdefgh\xE2\x82", 18, true},
      {"0123456789abcdef\xC0" "0123456789", 16, false},
  };
  for (const auto& c : cases) {
    bool complete = false;
    EXPECT_EQ(utf8_prefix(c.in, complete), c.prefix) << c.in;
    EXPECT_EQ(complete, c.complete) << c.in;
  }
}

TEST(Text, CivilDays) {
  struct Case {
    std::int64_t year, month, day, days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},
      {2000, 3, 1, 11'017},
      {2024, 2, 30, 19'783},   // 2024-03-01: days beyond a month run on
      {2024, 13, 1, 20'089},   // 2025-01-01
      {2024, 15, 1, 20'148},   // 2025-03-01
      {2024, 0, 1, 19'692},    // 2023-12-01
      {1969, 12, 31, -1},
      {-1, 12, 31, -719'529},  // the proleptic calendar before year 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
  }
  // Any year: the calendar repeats every 400 years.
  for (std::int64_t year : {INT64_C(123'456'789'012), INT64_C(-987'654'321)}) {
    EXPECT_EQ(days_from_civil(year + 400, 7, 4) - days_from_civil(year, 7, 4), 146'097) << year;
  }
  EXPECT_NO_FATAL_FAILURE(days_from_civil(INT64_MIN, INT64_MIN, INT64_MAX));
}

// Only A-Z change: the bytes beside them and every byte of a non-ASCII letter stay.
TEST(Text, AsciiLowerChangesOnlyAsciiCapitals) {
  const std::pair<std::string, std::string> cases[] = {
      {"AION2.EXE", "aion2.exe"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC3\x84" "B" "\xC4\xB0", "\xC3\x84" "b" "\xC4\xB0"},  // ÄBİ
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ascii_lower(in), out) << in;
}

}  // namespace
