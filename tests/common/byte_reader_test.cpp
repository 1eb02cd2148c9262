/*
 * Tests the bounds-checked reads of integers, varints and byte strings, and the writers that
 * produce the same encodings. The cursor tests run as a table: each case applies one read to a
 * fresh StreamReader and checks both the value and the final position. The writer tests compare
 * appended bytes with an independent encoder and read them back.
 */
#include "base/byte_reader.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/stream_builder.hpp"

namespace quorrix {
namespace {

using namespace qxtest;

// One cursor read: the value it gives (a byte string's length for the byte
// reads) and where the cursor stands afterwards.
struct ReadCase {
  const char* what;
  ByteVec data;
  // Every read is brought to the same optional 64-bit result, so integers of different widths and
  // byte strings can share one table.
  std::function<std::optional<std::uint64_t>(StreamReader&)> read;
  std::optional<std::uint64_t> value;
  std::size_t pos_after;
};

// Keeps a failed read apart from a value of 0, which a plain cast would blur.
template <class T>
std::optional<std::uint64_t> widen(std::optional<T> v) {
  if (!v) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}
std::optional<std::uint64_t> length_of(std::optional<Bytes> v) {
  if (!v) return std::nullopt;
  return v->size();
}

// A failed read must leave the position as it was, so that a caller can try again or try another
// format at the same place.
TEST(ByteReader, CursorReadsAdvanceOnlyOnSuccess) {
  auto u16le_read = [](StreamReader& r) { return widen(r.u16_le()); };
  auto u16be_read = [](StreamReader& r) { return widen(r.u16_be()); };
  // A free function that takes its offset as an argument, so the cursor stays at 0 even on
  // success.
  auto u24le_peek = [](StreamReader& r) { return widen(read_u24_le(r.data(), r.pos())); };
  auto u32le_read = [](StreamReader& r) { return widen(r.u32_le()); };
  auto u32be_read = [](StreamReader& r) { return widen(r.u32_be()); };
  auto u64le_read = [](StreamReader& r) { return widen(r.u64_le()); };
  auto varint_read = [](StreamReader& r) { return widen(r.varint()); };
  auto three_bytes = [](StreamReader& r) { return length_of(r.bytes(3)); };
  auto prefixed = [](StreamReader& r) { return length_of(r.u8_prefixed()); };
  const ByteVec eight = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  // For the varint, 0x85 gives 5 and a continuation bit, and 0x01 adds 1 << 7, making 133 from two
  // bytes. A prefixed string moves the cursor past its length byte too: length 2 ends at 3. When 3
  // bytes are promised and 2 follow, the length byte is given back as well and the cursor returns
  // to 0.
  const ReadCase cases[] = {
      {"u16 le", bytes({0x01, 0x02, 0x03}), u16le_read, 0x0201, 2},
      {"u16 be", bytes({0x01, 0x02}), u16be_read, 0x0102, 2},
      {"u16 be short", bytes({0x01}), u16be_read, std::nullopt, 0},
      {"u24 le", bytes({0x01, 0x02, 0x03, 0x04}), u24le_peek, 0x030201, 0},
      {"u24 le short", bytes({0x01, 0x02}), u24le_peek, std::nullopt, 0},
      {"u32 le", bytes({0x01, 0x02, 0x03, 0x04}), u32le_read, 0x04030201, 4},
      {"u32 be", bytes({0x01, 0x02, 0x03, 0x04}), u32be_read, 0x01020304, 4},
      {"u32 be short", bytes({0x01, 0x02, 0x03}), u32be_read, std::nullopt, 0},
      {"u64 le", eight, u64le_read, 0x0807060504030201, 8},
      {"u64 le short", bytes({1, 2, 3, 4, 5, 6, 7}), u64le_read, std::nullopt, 0},
      {"varint", bytes({0x85, 0x01, 0x00}), varint_read, 133, 2},
      {"varint cut", bytes({0x85}), varint_read, std::nullopt, 0},
      {"bytes", bytes({1, 2, 3, 4}), three_bytes, 3, 3},
      {"bytes short", bytes({1, 2}), three_bytes, std::nullopt, 0},
      {"prefixed", cat({bytes({2}), utf8("ab"), bytes({9})}), prefixed, 2, 3},
      {"prefixed empty", bytes({0}), prefixed, 0, 1},
      {"prefixed short", cat({bytes({3}), utf8("ab")}), prefixed, std::nullopt, 0},
      {"prefixed nothing", bytes({}), prefixed, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    StreamReader r(c.data);
    EXPECT_EQ(c.read(r), c.value) << c.what;
    EXPECT_EQ(r.pos(), c.pos_after) << c.what;
  }
  // A cursor far past the end reads nothing and stays where it is.
  StreamReader far(eight, SIZE_MAX - 1);
  // Adding 8 to this position wraps round to 6, which would look like a valid end inside the eight
  // bytes. The bounds check must not rely on that sum.
  EXPECT_FALSE(far.u64_le());
  EXPECT_FALSE(far.u8_prefixed());
  EXPECT_EQ(far.pos(), SIZE_MAX - 1);
}

TEST(ByteReader, WriterRoundTrips) {
  struct Case {
    std::uint32_t value;
    std::size_t length;
  };
  // Each varint byte carries seven bits, so the length grows at 128 and again at 16'384 (1 << 14),
  // and a full 32-bit value needs five bytes.
  for (const Case c : {Case{0, 1}, Case{127, 1}, Case{128, 2}, Case{16'384, 3}, Case{0xFFFFFFFF, 5}}) {
    std::vector<std::uint8_t> out;
    append_varint(out, c.value);
    EXPECT_EQ(out, varint(c.value)) << c.value;
    EXPECT_EQ(read_varint_at(out, 0), (Varint{c.value, c.length})) << c.value;
  }
  std::string text;
  append_le(text, 0x0102, 2);
  // Reserves two bytes that store_le then overwrites in place at offset 2, without lengthening the
  // string.
  append_le(text, 0, 2);
  store_le(text, 2, 0xA1B2, 2);
  EXPECT_EQ(text, std::string("\x02\x01\xB2\xA1", 4));
  std::vector<std::uint8_t> wide;
  append_le(wide, 0x0807060504030201, 8);
  EXPECT_EQ(read_u64_le(wide, 0), 0x0807060504030201u);
  // The little-endian write lays the bytes out as 01 to 08, so a big-endian read at offset 4 sees
  // 05 06 07 08.
  EXPECT_EQ(read_u32_be(wide, 4), 0x05060708u);
}

}  // namespace
}  // namespace quorrix
