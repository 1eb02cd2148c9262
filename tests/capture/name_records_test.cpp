/*
 * Builds messages byte by byte and checks which names are found in them, for which entity and at
 * which place. The tagged, marker and pattern scans are each tried alone first. Then
 * locate_name_fields is checked as a whole: it gathers the ranges of several kinds of record into
 * one sorted list. Ranges count from the start of the message, so the tests cut the text back out
 * of the buffer they passed in.
 */
#include "decode/messages/name_records.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "support/identity_records.hpp"

namespace {
using namespace quorrix;
using qxtest::Buf;
using qxtest::Writer;

Bytes view(const Buf& b) { return Bytes(b.data(), b.size()); }
// The end of a range is exclusive: start 5 and end 9 give four bytes.
std::string text_at(const Buf& b, ByteRange r) { return std::string(b.begin() + r.start, b.begin() + r.end); }

// A 36 byte opens an entity and a 07 byte a name that belongs to the latest one. The first two
// cases sit on either side of the distance limit: 64 bytes between the id and the name still link
// them, 65 do not. An id of 99 is too low to own a name, but it still ends the hold of entity 5000
// before it.
TEST(TaggedNames, DistanceFromTheEntity) {
  struct Case { const char* what; Buf message; std::size_t found; } cases[] = {
      {"64 bytes after the id", Writer().u8(0x11).u8(0x36).varint(5000).fill(64, 0x11).u8(0x07).named("Mira"), 1},
      {"65 bytes after the id", Writer().u8(0x11).u8(0x36).varint(5000).fill(65, 0x11).u8(0x07).named("Mira"), 0},
      {"id 99 ends the entity", Writer().u8(0x36).varint(5000).u8(0x36).varint(99).u8(0x07).named("Mira"), 0},
      {"41 36 is an opcode, not an entity", Writer().raw({0x41, 0x36}).varint(5000).u8(0x07).named("Mira"), 0},
      {"no entity yet", Writer().u8(0x07).named("Mira").fill(2), 0},
      {"a name that cleans to nothing", Writer().u8(0x36).varint(5000).u8(0x07).named("!!"), 0},
  };
  for (const auto& c : cases) {
    auto found = scan_tagged_names(view(c.message));
    ASSERT_EQ(found.size(), c.found) << c.what;
    // The checks below read found[0], which does not exist when no name is expected.
    if (c.found == 0) continue;
    EXPECT_EQ(found[0].entity, 5000u) << c.what;
    EXPECT_EQ(text_at(c.message, {found[0].position, found[0].position + found[0].length}), "Mira") << c.what;
  }
}

TEST(MarkerNames, EntityBeforeTheMarker) {
  // 85 01 reads as 133; its last byte alone (01) is below 100.
  const Buf two_byte = Writer().u8(0x11).raw({0x85, 0x01}).raw({0xF3, 0xA3}).named("Mira").fill(2);
  // The leading 11 has no continuation bit, so it is a whole number by itself and cannot be the
  // start of the id that ends at the marker.
  auto found = scan_marker_names(view(two_byte));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity, 133u);
  EXPECT_EQ(found[0].name, "Mira");
  EXPECT_EQ(text_at(two_byte, found[0].range), "Mira");

  // The earliest start wins: 80 80 01 (16,384) over 80 01 (128) .
  const Buf longest = Writer().raw({0x80, 0x80, 0x01}).raw({0xF0, 0x03}).named("Mira");
  found = scan_marker_names(view(longest));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity, 16'384u);

  // Neither message has a usable entity: in the first nothing stands before the marker, in the
  // second the id of 50 is below 100.
  EXPECT_TRUE(scan_marker_names(view(Writer().raw({0xF0, 0x03}).named("Mira"))).empty());
  EXPECT_TRUE(scan_marker_names(view(Writer().varint(50).raw({0xF0, 0x03}).named("Mira"))).empty());
}

// In A the text "M!" is two bytes long but is refused as a one-byte name, so the length is judged
// after cleaning. In B the bytes 0E 00 36 end the search before it reaches the name. In C, where
// two names lie between the entity and the header, the one nearer the entity is taken.
TEST(PatternNames, ThreePatterns) {
  struct Case { const char* what; Buf message; std::vector<std::pair<std::uint32_t, std::string>> found; } cases[] = {
      {"A: name after its entity", Writer().u8(0x11).varint(5000).raw({0xE0, 0x07}).named("Mira").fill(2), {{5000, "Mira"}}},
      {"A: one-byte name refused", Writer().u8(0x11).varint(5000).raw({0xE2, 0x07}).u8(2).text("M!").fill(2), {}},
      {"B: entity then 00 00 name", Writer().raw({0x0F, 0x1D, 0x37}).varint(6000).fill(10, 0x11).raw({0x00, 0x00}).named("Kade"), {{6000, "Kade"}}},
      {"B: stops at 0E 00 36", Writer().raw({0x0F, 0x1D, 0x37}).varint(6000).raw({0x0E, 0x00, 0x36}).raw({0x00, 0x00}).named("Kade"), {}},
      {"C: name before the header", Writer().raw({0x00, 0x4C}).varint(7000).fill(3, 0x11).named("Zed").raw({0x06, 0x00, 0x36}).fill(2), {{7000, "Zed"}}},
      {"C: two names back to back, the first wins",
       Writer().raw({0x04, 0x4C}).varint(7000).fill(3, 0x11).named("First").named("Second").raw({0x06, 0x00, 0x36}).fill(2), {{7000, "First"}}},
  };
  for (const auto& c : cases) {
    auto found = scan_pattern_names(view(c.message));
    std::vector<std::pair<std::uint32_t, std::string>> got;
    for (const auto& f : found) {
      got.emplace_back(f.entity, f.name);
      // The name and its range are reported separately, so each is checked against the other. This
      // works because cleaning leaves these names unchanged.
      EXPECT_EQ(text_at(c.message, f.range), f.name) << c.what;
    }
    EXPECT_EQ(got, c.found) << c.what;
  }
}

TEST(LocateNameFields, SpawnNameFoundTwiceIsListedOnce) {
  // Kind byte 36 and a varint after it make the spawn's name flag 07 open a
  // tagged record over the same bytes.
  const Buf m = qxtest::message(0x3640, Writer().varint(5000).u8(0x36).varint(129).u8(0).u8(0x07).named("Mira").fill(2));
  // Shows that the tagged scan does find this name by itself. Without it, the single range
  // expected below would also appear if that scan had missed the name and nothing had been merged.
  ASSERT_EQ(scan_tagged_names(view(m)).size(), 1u);
  auto ranges = locate_name_fields(view(m));
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(text_at(m, ranges[0]), "Mira");
}

TEST(LocateNameFields, EveryDecoderContributesSorted) {
  const Buf m = Writer()
                    .raw(qxtest::message(0x8D04, qxtest::owner_record(5000, 6000, "Owner1")))
                    .raw(qxtest::loot_record(5000, 1234, 1001, "Looter"))
                    .raw(qxtest::player_record(6000, "Kade"))
                    .fill(4, 0x11)
                    .raw(qxtest::roster(0, 1, {{.slot = 1, .name = "Ann"}}));
  auto ranges = locate_name_fields(view(m));
  std::vector<std::string> names;
  for (const auto& r : ranges) names.push_back(text_at(m, r));
  // The names stand in the order their records were written. A record kind that is missed, a name
  // listed twice or a range off by one byte would each change this list.
  EXPECT_EQ(names, (std::vector<std::string>{"Owner1", "Looter", "Kade", "Ann"}));
  EXPECT_TRUE(std::is_sorted(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  }));
}

TEST(LocateNameFields, NothingInTinyOrNamelessMessages) {
  // Two bytes are too few to hold a name, and must give an empty list rather than a read past the
  // end.
  EXPECT_TRUE(locate_name_fields(view(Buf{0x06, 0x36})).empty());
  EXPECT_TRUE(locate_name_fields(view(qxtest::message(0x3804, Writer().fill(20, 0x11)))).empty());
}

}  // namespace
