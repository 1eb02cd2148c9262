/*
 * Checks the hex writer and reader with tables of cases: bytes must come out in the requested
 * letter case and spacing, and text must turn back into the same bytes or be refused whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

using namespace quorrix;

namespace {
const std::vector<std::uint8_t> kBytes{0x00, 0x0F, 0xA0, 0xFF};
}

TEST(HexText, WritesEachCallersForm) {
  struct Case {
    HexCase letters;
    char separator;
    std::string expected;
  };
  const Case cases[] = {
      {HexCase::lower, '\0', "000fa0ff"},     // digests and anchors
      {HexCase::upper, '\0', "000FA0FF"},     // packet-log lines
      {HexCase::upper, ' ', "00 0F A0 FF"},   // raw message text of a hit
  };
  for (const auto& c : cases) {
    // The text starts non-empty, so a writer that replaced it instead of appending would fail.
    std::string out = "x";
    append_hex(out, kBytes, c.letters, c.separator);
    EXPECT_EQ(out, "x" + c.expected) << c.expected;
  }
  // With no bytes there must be no stray separator either.
  std::string empty;
  append_hex(empty, {}, HexCase::upper, ' ');
  EXPECT_EQ(empty, "");
  EXPECT_EQ(hex_lower(kBytes), "000fa0ff");
}

TEST(HexText, ReadsDigitPairsOfEitherCaseOnly) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> expected;
  };
  const Case cases[] = {
      {"000fA0Ff", kBytes},
      {"", std::vector<std::uint8_t>{}},
      {"0", std::nullopt},       // odd length
      {"0g", std::nullopt},      // not a digit
      {"00 0F", std::nullopt},   // no separators
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.expected) << c.text;
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('e'), 14);
  EXPECT_EQ(hex_digit_value('E'), 14);
  // '/' sits just before '0' in ASCII, so a lower bound that is off by one shows here.
  EXPECT_EQ(hex_digit_value('/'), -1);
}
