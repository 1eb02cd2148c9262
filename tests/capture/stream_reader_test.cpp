/*
 * Checks the low-level byte readers and the name rules that the record decoders rest on. The
 * readers take a buffer and a position and return an empty result when the data runs out, so most
 * cases sit right at an end or at a position near SIZE_MAX. The name tests cover a strict check
 * that accepts or refuses a whole text, a cleaning step that keeps the usable start of one, and a
 * form that also reports where the cleaned name stands in the buffer.
 */
#include "base/byte_reader.hpp"
#include "base/name_text.hpp"

#include <gtest/gtest.h>

#include "support/stream_builder.hpp"

namespace quorrix {
namespace {

using namespace qxtest;

TEST(StreamReader, VarintForms) {
  struct Case {
    ByteVec data;
    std::optional<Varint> field;
    std::optional<Varint> record;
  };
  // Each byte adds 7 bits, lowest first: 85 01 is 5 + 1 * 128 = 133. A fifth byte gives only its
  // low 4 bits and must end the number. The record form also refuses 0xFFFFFFFF, which does not
  // fit a signed 32-bit value.
  const Case cases[] = {
      {bytes({0x05}), Varint{5, 1}, Varint{5, 1}},
      {bytes({0x85, 0x01}), Varint{133, 2}, Varint{133, 2}},
      {bytes({0x85}), std::nullopt, std::nullopt},  // runs past the end
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), Varint{0xFFFFFFFF, 5}, std::nullopt},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x77}), Varint{0x7FFFFFFF, 5}, Varint{0x7FFFFFFF, 5}},  // bits 4..6 dropped
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80}), std::nullopt, std::nullopt},
      {bytes({}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_varint_at(c.data, 0), c.field) << hex(c.data);
    EXPECT_EQ(read_varint_at(c.data, 0, VarintForm::Record), c.record) << hex(c.data);
  }
  EXPECT_FALSE(read_varint_at(bytes({1, 2}), 2));
  EXPECT_FALSE(read_varint_at(bytes({1, 2}), SIZE_MAX));
}

TEST(StreamReader, FixedWidthReadsStayInside) {
  const ByteVec d = bytes({0x01, 0x02, 0x03, 0x04, 0x05});
  EXPECT_EQ(read_u32_le(d, 1), 0x05040302u);
  EXPECT_FALSE(read_u32_le(d, 2));
  // SIZE_MAX - 1 plus 4 wraps round to 2, which would pass a plain check against the size of 5.
  EXPECT_FALSE(read_u32_le(d, SIZE_MAX - 1));
  EXPECT_EQ(read_u16_le(d, 3), 0x0504);
  EXPECT_FALSE(read_u16_le(d, 4));
  StreamReader r(d, 3);
  EXPECT_FALSE(r.u32_le());
  EXPECT_EQ(r.pos(), 3u);
  // A failed read or skip leaves the position at 3, so the skip of 2 after it lands exactly on the
  // end.
  EXPECT_FALSE(r.skip(3));
  EXPECT_TRUE(r.skip(2));
  EXPECT_TRUE(r.at_end());
}

TEST(StreamReader, FindVarintBefore) {
  // 85 01 before the end, a byte below 0x80 before them: the one-byte 01 is below
  // the minimum, the two-byte 133 wins.
  const ByteVec a = bytes({0x10, 0x85, 0x01});
  EXPECT_EQ(find_varint_before(a, 3, 0, 100, 99'999), 133u);
  // 81 80 01: the short readings are preceded by bytes with bit 7 set.
  EXPECT_EQ(find_varint_before(bytes({0x10, 0x81, 0x80, 0x01}), 4, 0, 1, 9'999'999), 16'385u);
  // Here even the three-byte reading follows a byte with bit 7 set, so no reading starts cleanly
  // and the shortest one in range, 1, is taken.
  EXPECT_EQ(find_varint_before(bytes({0x90, 0x81, 0x80, 0x01}), 4, 0, 1, 9'999'999), 1u);
  // Values needing four bytes are never found.
  const ByteVec four = cat({bytes({0x00}), varint(2'097'152)});
  EXPECT_NE(find_varint_before(four, four.size(), 0, 1, INT32_MAX), 2'097'152u);
  EXPECT_FALSE(find_varint_before(a, 3, 2, 100, 99'999));  // lower bound excludes the longer reading
}

TEST(StreamReader, NameFieldScan) {
  // The header takes 11 bytes: the two marker bytes, six zeros, a 16-bit number and the length. An
  // empty slot is the marker and nine zeros, so ten bytes are too few.
  const ByteVec field = cat({bytes({0x00, 0x07}), repeat(0, 6), u16le(12), bytes({3}), utf8("Abc")});
  const ByteVec data = cat({repeat(0x55, 4), field, repeat(0, 4)});
  EXPECT_EQ(scan_name_field(data, 0, 100, 0x07), 4u);
  EXPECT_FALSE(scan_name_field(data, 0, 3, 0x07));
  EXPECT_FALSE(scan_name_field(data, 0, 100, 0x08));
  EXPECT_FALSE(scan_name_field(data, 0, SIZE_MAX, 0x08));
  EXPECT_FALSE(scan_name_field(bytes({1, 2, 3}), 0, 10, 0x07));
  EXPECT_TRUE(is_empty_slot_marker(cat({bytes({0x00, 0x07}), repeat(0, 9)}), 0, 0x07));
  EXPECT_FALSE(is_empty_slot_marker(cat({bytes({0x00, 0x07}), repeat(0, 8)}), 0, 0x07));
}

// Twelve characters take 36 bytes in UTF-8; the limit on names counts characters, not bytes.
const std::string kHangul12 = "가나다라마바사아자차카타";

TEST(NameText, ValidateName) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {kHangul12, true},        {kHangul12 + "파", false}, {"12345", false}, {"A1", true},
      {"Ab cd", false},         {"Ab_cd", false},          {"", false},      {"Élodie", true},
      {"\xC3\x28", false},      {"\xED\xA0\x80", false},  // invalid byte, surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(validate_name(c.text).has_value(), c.accepted) << c.text;
}

TEST(NameText, CleanName) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // Cleaning trims the ends and stops at the first character a name cannot hold. One Latin letter
  // is too short, one Hangul syllable is enough. The length 7 keeps the zero byte inside the
  // string, and the split literal stops the hex escape from taking in the letters c and d.
  const Case cases[] = {
      {"  Abc!def", "Abc"},
      {std::string("Abc\0xyz", 7), "Abc"},
      {"A", std::nullopt},
      {"가", "가"},
      {"42", std::nullopt},
      {"\xE3\x80\x80Név\xE3\x80\x80", "Név"},  // ideographic spaces trimmed
      {"ab\xEF\xBF\xBD" "cd", "ab"},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.text), c.name) << c.text;
}

TEST(NameText, RefineNameSpanCoversTheNameWhereItStands) {
  const ByteVec data = cat({repeat(0x01, 10), utf8(" Abc!")});
  auto r = refine_name_span(data, 10, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "Abc");
  EXPECT_EQ(r->second, (ByteRange{11, 14}));
  EXPECT_FALSE(refine_name_span(data, 10, 6));
  // SIZE_MAX plus 2 wraps to 1, so the bounds check must not rely on that sum.
  EXPECT_FALSE(refine_name_span(data, SIZE_MAX, 2));
}

// Each pair tests the last or first code point of a range and one just outside. Trimming also
// removes the no-break space but keeps blanks between letters.
TEST(NameText, CjkRangesAndTrim) {
  EXPECT_TRUE(is_cjk_name_char(0x1100));
  EXPECT_FALSE(is_cjk_name_char(0x1200));
  EXPECT_TRUE(is_cjk_name_char(0x2A6DF));
  EXPECT_FALSE(is_cjk_name_char(0x2A6E0));
  EXPECT_EQ(trim_unicode("\t x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode(" \xC2\xA0"), "");
}

}  // namespace
}  // namespace quorrix
