/*
 * Checks the exact bytes that serialize_evidence_slice and the frame encoders write. A slice is a
 * 40-byte header, a 16-bit pseudonym count with its entries, then a 32-bit record count with its
 * records, all little-endian. The tests read at fixed offsets: 40 for the pseudonym count, 42 for
 * the first entry, or for the record count when the table is empty. A change in the layout
 * therefore moves the numbers in several tests at once.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <lz4.h>

#include "share/evidence_slice.hpp"

using namespace quorrix;
using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes payload_of(std::size_t n, std::uint8_t fill = 0xAB) { return Bytes(n, fill); }
// Reads little-endian without a bounds check, so the size must be checked first. The top byte is
// cast before its shift because a promoted int could run into the sign bit.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
}  // namespace

TEST(SliceFormat, HeaderListsVersionAndAllowlist) {
  EvidenceSlice slice;
  auto out = serialize_evidence_slice(slice);
  ASSERT_EQ(out.size(), 46u);  // header 40, no pseudonyms (2), no records (4)
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "QXES");
  EXPECT_EQ(out[4] | out[5] << 8, 2);
  EXPECT_EQ(out[6] | out[7] << 8, 16);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[8 + 2 * i] | out[9 + 2 * i] << 8, kSliceAllowlist[i]);
  EXPECT_EQ(out[40] | out[41] << 8, 0);
  EXPECT_EQ(u32_at(out, 42), 0u);
}

TEST(SliceFormat, SmallestSliceAndNegativeOffset) {
  EvidenceSlice slice;
  slice.records.push_back({-60000, payload_of(7)});
  auto out = serialize_evidence_slice(slice);
  // The 46 bytes of an empty slice, plus a 4-byte offset and a 2-byte length, make 52 before the
  // payload.
  ASSERT_EQ(out.size(), 52u + 7u);
  EXPECT_EQ(u32_at(out, 42), 1u);
  // -60000 in two's complement is 0xFFFF15A0, stored low byte first.
  EXPECT_EQ((Bytes{out.begin() + 46, out.begin() + 50}), (Bytes{0xA0, 0x15, 0xFF, 0xFF}));
  EXPECT_EQ(out[50] | out[51] << 8, 7);
}

TEST(SliceFormat, PseudonymTableSortedBytewiseWithValues) {
  EvidenceSlice slice;
  slice.pseudonyms = {{"ab", 5}, {"a", 0}, {"B", 1}};
  auto out = serialize_evidence_slice(slice);
  ASSERT_EQ(out[40], 3);
  std::size_t at = 42;
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    std::size_t k = out[at];
    keys.emplace_back(out.begin() + static_cast<long>(at) + 1, out.begin() + static_cast<long>(at + 1 + k));
    // An entry is a length byte, the name and an 8-byte value. After three steps the position is
    // at the record count, which the last check reads as zero.
    at += 1 + k + 8;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab"}));  // upper case first, prefix first
  EXPECT_EQ(u32_at(out, at), 0u);
}

TEST(SliceFormat, OverWideFieldsAreLeftOutNeverTruncated) {
  EvidenceSlice slice;
  // 65535 is the largest length the 16-bit field holds, and 255 the longest name for a one-byte
  // length. The entry one over each limit is dropped whole, and its neighbour is still written.
  slice.records.push_back({1, payload_of(65536)});
  slice.records.push_back({2, payload_of(65535)});
  slice.pseudonyms[std::string(256, 'x')] = 0;
  slice.pseudonyms[std::string(255, 'y')] = 0;
  auto out = serialize_evidence_slice(slice);
  EXPECT_EQ(out[40] | out[41] << 8, 1);
  EXPECT_EQ(out[42], 255);
  const std::size_t count_at = 42 + 1 + 255 + 8;
  EXPECT_EQ(u32_at(out, count_at), 1u);
  EXPECT_EQ(out.size(), count_at + 4 + 4 + 2 + 65535);
}

// The table's count is 16 bits: past its limit the names left are left out,
// the count never wraps.
TEST(SliceFormat, PseudonymTableStopsAtItsCountLimit) {
  for (const std::size_t names : {kMaxPseudonyms, kMaxPseudonyms + 1}) {
    EvidenceSlice slice;
    // Padding to five digits makes bytewise order equal numeric order, so the name dropped in the
    // larger run is "65535". Both runs then have the same size.
    for (std::size_t i = 0; i < names; ++i) slice.pseudonyms[fmt::format("{:05}", i)] = i;
    const auto out = serialize_evidence_slice(slice);
    EXPECT_EQ(out[40] | out[41] << 8, 65535) << names;
    const std::size_t count_at = 42 + kMaxPseudonyms * (1 + 5 + 8);
    ASSERT_EQ(out.size(), count_at + 4) << names;
    // The last name kept is the last of the limit in the table's order.
    EXPECT_EQ(std::string(out.begin() + static_cast<long>(count_at - 13), out.begin() + static_cast<long>(count_at - 8)),
              "65534");
  }
}

TEST(SliceFormat, FrameEncoders) {
  struct Case { std::size_t payload; Bytes prefix; };
  // The prefix is a varint of the payload size plus 4, however wide the prefix is: 123 gives 127
  // in one byte, while 124 gives 128, which needs two.
  for (const auto& c : {Case{123, {0x7F}}, Case{124, {0x80, 0x01}}, Case{0, {0x04}}}) {
    auto f = encode_frame(payload_of(c.payload));
    EXPECT_EQ(Bytes(f.begin(), f.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.payload;
    EXPECT_EQ(f.size(), c.prefix.size() + c.payload);
  }
  Bytes source = {0x04, 0x38, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto span = wrap_record_span(source, 2, 12);
  EXPECT_EQ(span.size(), 13u);
  // Ten source bytes and two opcode bytes make 12, and adding 4 gives the prefix 0x10.
  EXPECT_EQ((Bytes{span.begin(), span.begin() + 3}), (Bytes{0x10, 0xE5, 0x9D}));
  EXPECT_EQ(Bytes(span.begin() + 3, span.end()), Bytes(source.begin() + 2, source.end()));
}

TEST(SliceFormat, CompressedFrameRoundTripsThroughLz4) {
  Bytes content;
  for (int i = 0; i < 300; ++i) content.push_back(static_cast<std::uint8_t>(i % 7));
  auto frame = encode_compressed_frame(content);
  std::size_t h = 0;
  std::uint32_t len = 0;
  // Decodes the varint prefix, seven bits at a time with the lowest first. h ends as the width of
  // the prefix, and the later offsets start from it.
  for (int shift = 0;; shift += 7) {
    len |= (frame[h] & 0x7Fu) << shift;
    if (!(frame[h++] & 0x80)) break;
  }
  ASSERT_EQ(len - 4, frame.size() - h);
  ASSERT_EQ(frame[h], 0xFF);
  ASSERT_EQ(frame[h + 1], 0xFF);
  EXPECT_EQ(u32_at(frame, h + 2), content.size());
  Bytes back(content.size());
  // The LZ4 block starts after the two 0xFF bytes and the 4-byte uncompressed size, hence h + 6.
  // The call returns the decoded size, or a negative number for malformed input.
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(frame.data() + h + 6), reinterpret_cast<char*>(back.data()),
                              static_cast<int>(frame.size() - h - 6), static_cast<int>(back.size()));
  ASSERT_EQ(n, static_cast<int>(content.size()));
  EXPECT_EQ(back, content);
}
