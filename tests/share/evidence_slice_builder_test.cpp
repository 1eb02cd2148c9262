/*
 * Checks how build_evidence_slice turns captured packets and a fight window into a slice of timed
 * records with character names blinded. Most tests go through build(), which fixes the window and
 * supplies the key and the name locator, and then read the records, stats and pseudonyms or the
 * error text. Bundle records are unpacked again with collect_packets, so the tests compare the
 * messages inside and not the compressed bytes. A window that yields no record is an error, not an
 * empty slice, and several tests use that to show that a packet was left out.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "decode/framing.hpp"
#include "share/evidence_slice_builder.hpp"
#include "support/slice_fixtures.hpp"
#include "support/stream_builder.hpp"

using namespace quorrix;
using namespace qxtest;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::int64_t kEnd = kStart + 30'000;

// Fills the key with consecutive values from the seed, wrapping at 256. Equal seeds give equal
// keys, so runs repeat, and different seeds give different keys.
BlindKey key_of(std::uint8_t seed) {
  BlindKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

// Takes the time first, while EvidencePacket is initialised as label, bytes, time.
EvidencePacket packet(std::int64_t ts, ByteVec bytes, std::string label = "Client:50000:7777") {
  return {std::move(label), std::move(bytes), ts};
}

ByteVec some_damage() { return damage_message({hit(1000, 2000, 11'010'000, 500)}); }
ByteVec unlisted_opcode() { return message(0x1111, bytes({1, 2, 3})); }

// The name-field locator of the game's parsers is stood in for by "after the
// opcode, a length byte then the name" of the test's zone-change messages.
ByteSpanList zone_name_fields(std::span<const std::uint8_t> m) {
  auto op = readable_opcode(m);
  // The length byte sits at header + 3, so the message must have at least header + 4 bytes before
  // it can be read.
  if (!op || op->opcode != 0x3623 || m.size() < op->header + 4) return {};
  const std::size_t at = op->header + 3;
  const std::size_t len = m[at];
  // A name may end exactly at the end of the message; one that would run past it gives no field.
  if (at + 1 + len > m.size()) return {};
  // The range is half open and leaves out the length byte. With a header of 1 and a two-byte name,
  // the length is at 4 and the range is 5 to 7.
  return {{at + 1, at + 1 + len}};
}

Expected<EvidenceSlice, SliceBuildError> build(const std::vector<EvidencePacket>& packets,
                                               std::map<std::string, std::uint64_t> names = {},
                                               std::uint8_t seed = 1) {
  return build_evidence_slice(packets, kStart, kEnd, names, key_of(seed), zone_name_fields);
}

}  // namespace

TEST(SliceBuilder, WindowBoundaries) {
  struct Case {
    const char* label;
    std::int64_t ts;
    ByteVec frame;
    bool recorded;
  };
  // The rows come in pairs one millisecond apart, on either side of each limit. Damage counts from
  // 60 s before the start to 15 s after the end. A zone change counts from 1,860 s before the
  // start, which is 30 minutes more than damage gets.
  const Case cases[] = {
      {"damage at start-60000", kStart - 60'000, some_damage(), true},
      {"damage at start-60001 (context only)", kStart - 60'001, some_damage(), false},
      {"zone change at lookback start", kStart - 1'860'000, zone_change_with("Ab"), true},
      {"zone change before lookback", kStart - 1'860'001, zone_change_with("Ab"), false},
      {"damage at end+15000", kEnd + 15'000, some_damage(), true},
      {"damage at end+15001", kEnd + 15'001, some_damage(), false},
  };
  for (const auto& c : cases) {
    // Each packet is built alone, so leaving it out empties the slice and brings the error branch.
    auto slice = build({packet(c.ts, c.frame)});
    if (c.recorded) {
      ASSERT_TRUE(slice) << c.label;
      ASSERT_EQ(slice->records.size(), 1u) << c.label;
      EXPECT_EQ(slice->records[0].time_offset_ms, c.ts - kStart) << c.label;
      EXPECT_EQ(slice->stats.packets_seen, 1u) << c.label;
    } else {
      ASSERT_FALSE(slice) << c.label;
      EXPECT_EQ(slice.error().text(), "no allowlisted packets in the fight window") << c.label;
    }
  }
}

TEST(SliceBuilder, FrameSplitAcrossPacketsBelongsToTheCompletingPacket) {
  ByteVec frame = some_damage();
  ByteVec first(frame.begin(), frame.begin() + 3), rest(frame.begin() + 3, frame.end());
  // The first part arrives 61 s before the start, outside the damage window, and the rest at 59 s,
  // inside it. The early bytes must still be kept for reassembly, and the record takes the time of
  // the packet that completes the frame.
  auto slice = build({packet(kStart - 61'000, first), packet(kStart - 59'000, rest)});
  ASSERT_TRUE(slice);
  ASSERT_EQ(slice->records.size(), 1u);
  EXPECT_EQ(slice->records[0].time_offset_ms, -59'000);
  EXPECT_EQ(slice->records[0].bytes, frame);
}

TEST(SliceBuilder, FarOffsetIsClamped) {
  auto slice = build({packet(kStart + (std::int64_t{1} << 31), zone_change_with("Ab"))});
  // Past the window end: counted, not recorded.
  EXPECT_FALSE(slice);
  const std::vector<EvidencePacket> packets = {packet(kStart + (std::int64_t{1} << 31), zone_change_with("Ab"))};
  // A window end 2^32 ms after the start lets the packet in. Its offset of 2^31 is one more than a
  // signed 32-bit field holds, so it must stop at 2,147,483,647 and not wrap to a negative time.
  auto far = build_evidence_slice(packets, kStart,
                                  kStart + (std::int64_t{1} << 32), {}, key_of(1), zone_name_fields);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->records[0].time_offset_ms, 2'147'483'647);
}

TEST(SliceBuilder, NestedBundlesFlattenIntoOneRecord) {
  ByteVec a = zone_change_with("Ab");
  ByteVec b = message(0x3621, bytes({9, 9}));
  // The record should hold the zone change and then b at one level, with the unlisted message
  // dropped. Both bundles count as compressed frames, and only the three messages inside them
  // count as seen.
  ByteVec outer = bundle(cat({a, bundle(b), unlisted_opcode()}));
  auto slice = build({packet(kStart, outer)});
  ASSERT_TRUE(slice);
  ASSERT_EQ(slice->records.size(), 1u);
  std::vector<std::vector<std::uint8_t>> inner;
  collect_packets(slice->records[0].bytes, inner, 0, true);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[1], b);
  EXPECT_EQ(slice->stats.compressed_frames, 2u);
  EXPECT_EQ(slice->stats.packets_seen, 3u);
  EXPECT_EQ(slice->stats.packets_kept, 2u);
}

TEST(SliceBuilder, NoListedNameSurvivesAndPseudonymsAreFresh) {
  const std::map<std::string, std::uint64_t> names = {{"Serah", 41}, {"Ko", 0}, {"Lumi", 0}};
  std::vector<EvidencePacket> packets = {
      packet(kStart, zone_change_with("Serah")),
      packet(kStart + 10, zone_change_with("Ko")),
      packet(kStart + 20, bundle(cat({zone_change_with("Lumi"), zone_change_with("Stranger")}))),
      // A name found only in a packet whose outputs are discarded still gets a pseudonym.
      packet(kEnd + 20'000, zone_change_with("Late")),
  };
  auto first = build(packets, names, 1);
  ASSERT_TRUE(first) << first.error().text();
  auto bytes = serialize_evidence_slice(*first);
  for (const auto& [name, id] : names) EXPECT_FALSE(contains_text(bytes, name)) << name;
  EXPECT_FALSE(contains_text(bytes, "Stranger"));
  // Four names lie in recorded messages: Serah, Ko, Lumi and Stranger. Late comes 20 s after the
  // end, past the 15 s limit, so it adds a pseudonym but no record.
  EXPECT_GE(first->stats.names_blinded, 4u);
  EXPECT_EQ(first->pseudonyms.size(), 5u);  // three listed + Stranger + Late

  auto second = build(packets, names, 2);
  ASSERT_TRUE(second);
  EXPECT_NE(first->pseudonyms, second->pseudonyms);
}

TEST(SliceBuilder, ListedNameAbsentFromPacketsKeepsItsId) {
  auto slice = build({packet(kStart, zone_change_with("Ab"))}, {{"Nobody", 77}});
  ASSERT_TRUE(slice);
  // The table is keyed by pseudonym, so the entry is looked up by its id.
  EXPECT_EQ(std::count_if(slice->pseudonyms.begin(), slice->pseudonyms.end(),
                          [](const auto& e) { return e.second == 77; }),
            1);
}

TEST(SliceBuilder, NameSurvivingBlindingDiscardsTheSlice) {
  // Each frame is blinded alone, but the bundle record joins them: the end of one
  // message and the start of the next spell a listed name across the seam.
  ByteVec a = message(0x3621, utf8("..ab"));
  ByteVec b = message(0x3621, {});
  // The seam is "ab" plus the first three bytes of b, which gives the 5 bytes named in the error.
  // It is built from the encoded message, so it still matches if the encoding of b changes.
  std::string seam = "ab";
  seam += static_cast<char>(b[0]);
  seam += static_cast<char>(b[1]);
  seam += static_cast<char>(b[2]);
  auto slice = build({packet(kStart, bundle(cat({a, b})))}, {{seam, 0}});
  ASSERT_FALSE(slice);
  EXPECT_EQ(slice.error().text(), "a character name (5 bytes) survived blinding; slice discarded");

  // A one-byte listed name in a name field is blinded to another letter.
  auto one = build({packet(kStart, zone_change_with("Q"))}, {{"Q", 0}});
  ASSERT_TRUE(one);
  // Blinding keeps the length of the name, so the length byte and the frame around it stay valid.
  EXPECT_EQ(one->records[0].bytes.size(), zone_change_with("Q").size());
  EXPECT_NE(one->records[0].bytes, zone_change_with("Q"));
}

TEST(SliceBuilder, RescuesDamageSpansFromUnlistedFrames) {
  ByteVec inner = damage_message({hit(1000, 2000, 11'010'000, 500)});
  // The opcode 0x7777 is not listed, so the carrier itself is not kept. The whole damage frame
  // behind two filler bytes is cut out and wrapped under kRescuedSpanOpcode.
  ByteVec carrier = message(0x7777, cat({bytes({0, 0}), inner}));
  auto slice = build({packet(kStart, carrier)});
  ASSERT_TRUE(slice);
  ASSERT_EQ(slice->records.size(), 1u);
  auto op = readable_opcode(slice->records[0].bytes);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->opcode, kRescuedSpanOpcode);
  // Context-only packets rescue nothing from damage.
  EXPECT_FALSE(build({packet(kStart - 70'000, carrier)}));
}

TEST(SliceBuilder, MarkerSpanInsideABundleNeedsAnActorOf100OrMore) {
  struct Case {
    // Both actors fit in a one-byte varint, so the two messages differ in that byte alone and the
    // layout cannot explain the different results.
    std::uint32_t actor;
    bool rescued;
  } cases[] = {{100, true}, {99, false}};
  for (const auto& c : cases) {
    // The tiny marker frame 08 3B 38 00 00, then 38, the actor, one byte and a skill.
    const ByteVec marker = message(0x1111, cat({frame(bytes({0x3B, 0x38, 0x00, 0x00})), bytes({0x38}), varint(c.actor),
                                                bytes({0x00}), u32le(14'010'000)}));
    auto slice = build({packet(kStart, bundle(marker))});
    ASSERT_EQ(slice.has_value(), c.rescued) << c.actor;
    // With actor 99 nothing in the bundle is kept, so there is no slice to look into.
    if (!slice) continue;
    ASSERT_EQ(slice->records.size(), 1u);
    std::vector<std::vector<std::uint8_t>> inside;
    collect_packets(slice->records[0].bytes, inside, 0, true);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(readable_opcode(inside[0])->opcode, kRescuedSpanOpcode);
  }
}
