/*
 * Checks how a byte stream is cut into length-prefixed frames, how bundles are unpacked, and how a
 * frame start is found again in the middle of a stream. A split returns the spans of the whole
 * frames and the number of bytes consumed, which stops at the start of a frame that is still
 * incomplete. The strict split halts at a length it can't use, while the lenient one goes on
 * searching behind it. A one-byte length counts three more than the whole frame has, so 0x07
 * stands for 4 bytes. The last test covers the buffer that gathers bytes and gives up its front.
 */
#include "decode/framing.hpp"
#include "decode/packet_accumulator.hpp"

#include <gtest/gtest.h>

#include "support/stream_builder.hpp"

namespace quorrix {
namespace {

using namespace qxtest;

// The zeros at 0 and 1 are skipped without a span but count as consumed. Length 7 at offset 2
// means 7 - 3 = 4 bytes, so the frame ends at 6.
TEST(Framing, FillerThenPlainFrame) {
  const ByteVec data = bytes({0x00, 0x00, 0x07, 0x04, 0x38, 0xAA});
  for (auto split : {split_frames_strict, split_frames_lenient}) {
    auto r = split(data);
    ASSERT_EQ(r.spans.size(), 1u);
    EXPECT_EQ(r.spans[0], (FrameSpan{2, 6, 1, false}));
    EXPECT_EQ(r.consumed, 6u);
  }
}

// Lengths 1 to 3 can't hold even the frame's own overhead. Length 4 at offset 3 is a frame of one
// byte, the length itself, and length 5 at offset 4 takes two bytes, 05 AB.
TEST(Framing, ShortLengthsAreSkippedByteByByteAndLengthFourIsAnEmptyFrame) {
  const ByteVec data = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0xAB});
  auto r = split_frames_strict(data);
  ASSERT_EQ(r.spans.size(), 2u);
  EXPECT_EQ(r.spans[0], (FrameSpan{3, 4, 1, false}));
  EXPECT_EQ(r.spans[1], (FrameSpan{4, 6, 1, false}));
  EXPECT_EQ(r.consumed, 6u);
}

TEST(Framing, ZeroLengthVarintStopsOrResynchronises) {
  // 80 00 reads as 0: no length. With fewer than 5 bytes left the lenient split waits too.
  const ByteVec short_data = bytes({0x80, 0x00, 0x01, 0x02});
  EXPECT_EQ(split_frames_strict(short_data).consumed, 0u);
  EXPECT_EQ(split_frames_lenient(short_data).consumed, 0u);
  // A whole 5-byte frame follows the zero length. The strict split still stays at 0, while the
  // lenient one steps over both bytes and finds the frame at 2.
  const ByteVec longer = cat({bytes({0x80, 0x00}), frame(bytes({0x04, 0x38, 0x01, 0x02}))});
  EXPECT_EQ(split_frames_strict(longer).consumed, 0u);
  auto r = split_frames_lenient(longer);
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_EQ(r.spans[0].start, 2u);
  EXPECT_EQ(r.consumed, longer.size());
}

// The first frame takes 3 bytes; the second needs 21 and has 16. Consumed must be 3, not 19, or a
// caller that drops the consumed bytes would lose the beginning of the second frame.
TEST(Framing, IncompleteFramesWaitAtTheirStart) {
  ByteVec data = cat({frame(bytes({0x04, 0x38})), frame(repeat(0x11, 20))});
  data.resize(data.size() - 5);
  for (auto split : {split_frames_strict, split_frames_lenient}) {
    auto r = split(data);
    EXPECT_EQ(r.spans.size(), 1u);
    EXPECT_EQ(r.consumed, 3u);
  }
}

// The lenient split bounds what it believes: a frame that is all there may have up to 65,535
// bytes, but one still to come is waited for only up to 16,384, unless its body begins with the FF
// FF of a bundle.
TEST(Framing, LenientFrameSizeLimits) {
  struct Case {
    std::size_t total;
    bool complete;
    bool bundle_header;
    bool accepted_or_waited;
  };
  const Case cases[] = {
      {65'535, true, false, true},  {65'536, true, false, false}, {16'384, false, false, true},
      {16'385, false, false, false}, {16'385, false, true, true},
  };
  for (const auto& c : cases) {
    // A three-byte varint for lengths of this size.
    const std::uint32_t body_len = static_cast<std::uint32_t>(c.total - 3);
    // The bundle's marker and size take 6 bytes, hence body_len - 6, so that both kinds of body
    // have the same length.
    ByteVec body = c.bundle_header ? cat({bytes({0xFF, 0xFF}), u32le(500), repeat(0x11, body_len - 6)})
                                   : repeat(0x11, body_len);
    ByteVec data = frame(body);
    ASSERT_EQ(data.size(), c.total);
    // One byte short is enough to make the split choose between waiting and moving on.
    if (!c.complete) data.resize(data.size() - 1);
    auto r = split_frames_lenient(data);
    // True when the frame at 0 was taken, and also when nothing was taken or consumed, which is
    // waiting. A refused length moves the split past 0, so either the first span begins later or
    // consumed is above 0.
    const bool first_at_zero = (!r.spans.empty() && r.spans[0].start == 0) || (r.spans.empty() && r.consumed == 0);
    EXPECT_EQ(first_at_zero, c.accepted_or_waited) << "total " << c.total << " complete " << c.complete;
  }
}

TEST(Framing, LenientSkipsTlsRecords) {
  const ByteVec game = frame(bytes({0x04, 0x38, 0x05}));
  for (std::uint16_t length : {16, 16'640}) {  // 16,640 is the longest TLS record
    // TLS writes its length with the high byte first, unlike the game's own numbers: 16,640 is 41
    // 00. With the 5-byte header, the game's frame then begins at 16,645.
    const ByteVec tls = cat({bytes({0x17, 0x03, 0x03, static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length & 0xFF)}),
                             repeat(0xEE, length)});
    auto r = split_frames_lenient(cat({tls, game}));
    ASSERT_EQ(r.spans.size(), 1u) << length;
    EXPECT_EQ(r.spans[0].start, 5u + length) << length;
  }

  // The header announces 16 bytes and 10 are there. The split must wait at 0, since taking 0x17 as
  // a frame length would cut frames out of foreign data.
  const ByteVec partial = cat({bytes({0x17, 0x03, 0x03, 0x00, 0x10}), repeat(0xEE, 10)});
  auto p = split_frames_lenient(partial);
  EXPECT_TRUE(p.spans.empty());
  EXPECT_EQ(p.consumed, 0u);

  // 16,641 is no TLS length: 0x17 is then the frame length 23.
  const ByteVec not_tls = cat({bytes({0x17, 0x03, 0x03, 0x41, 0x01}), repeat(0x22, 15)});
  auto q = split_frames_lenient(not_tls);
  ASSERT_EQ(q.spans.size(), 1u);
  EXPECT_EQ(q.spans[0], (FrameSpan{0, 20, 1, false}));
}

// A body is FF FF, the unpacked size as four little-endian bytes, then the packed block. The two
// inner frames take 8 bytes: declaring 1000 still gives those 8, while declaring 7 fails.
TEST(Framing, DecodeCompressedBody) {
  const ByteVec inner = cat({frame(bytes({0x04, 0x38, 0x01})), frame(bytes({0x05, 0x38, 0x02}))});
  EXPECT_EQ(decode_compressed_body(bundle_body(inner)), inner);
  // A larger declared size gives the shorter result.
  EXPECT_EQ(decode_compressed_body(bundle_body(inner, 1000)), inner);
  EXPECT_FALSE(decode_compressed_body(bundle_body(inner, 0)));
  EXPECT_FALSE(decode_compressed_body(bundle_body(inner, 1'000'001)));
  // A block that would overrun the declared size.
  EXPECT_FALSE(decode_compressed_body(bundle_body(inner, static_cast<std::uint32_t>(inner.size() - 1))));
  // Here the size is 5 but no block follows; in the next line the block breaks off after two
  // bytes. Both give no result rather than a partial one.
  EXPECT_FALSE(decode_compressed_body(bytes({0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00})));
  EXPECT_FALSE(decode_compressed_body(cat({bytes({0xFF, 0xFF}), u32le(10), bytes({0xF0, 0x01})})));
}

// The marker alone makes a frame a bundle, even with one byte where the four of the size belong.
// The collector then passes on neither contents nor the frame itself.
TEST(Framing, ShortBundleIsMarkedButContributesNothing) {
  const ByteVec data = frame(bytes({0xFF, 0xFF, 0x01}));
  auto r = split_frames_strict(data);
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_TRUE(r.spans[0].compressed);
  std::vector<ByteVec> out;
  collect_packets(data, out, 0, true);
  EXPECT_TRUE(out.empty());
}

TEST(Framing, CollectorsUnpackFourLevelsOfNesting) {
  const ByteVec a = frame(bytes({0x04, 0x38, 0xA1}));
  const ByteVec b = frame(bytes({0x04, 0x38, 0xB2}));
  ByteVec nested = b;
  for (int level = 0; level < 4; ++level) nested = bundle(nested);
  // Filler between the frames must vanish: the flat output is exactly a and b, without the zeros
  // or any bundle's wrapping.
  const ByteVec stream = cat({a, bytes({0, 0}), nested});
  std::vector<ByteVec> out;
  collect_packets(stream, out, 0, true);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
  ByteVec flat;
  collect_packet_bytes(stream, flat, 0, true);
  EXPECT_EQ(flat, cat({a, b}));

  // One level more and the innermost frame is lost.
  out.clear();
  collect_packets(bundle(nested), out, 0, true);
  EXPECT_TRUE(out.empty());
}

// The result is the bytes outside bundles: gaps, plain frames and the unfinished tail.
// Neighbouring ranges are not merged, so the filler {0, 2} and the plain frame {2, 5} stay apart.
// With no spans the whole buffer is one range, and an empty buffer has none.
TEST(Framing, UncoveredAndPlainRanges) {
  EXPECT_EQ(uncovered_and_plain_ranges({}, 10), (std::vector<ByteRange>{{0, 10}}));
  EXPECT_TRUE(uncovered_and_plain_ranges({}, 0).empty());
  const ByteVec plain = frame(bytes({0x04, 0x38}));
  const ByteVec packed = bundle(plain);
  const ByteVec data = cat({bytes({0, 0}), plain, packed, bytes({0x09, 0x01})});
  auto r = split_frames_lenient(data);
  const std::size_t p_end = 2 + plain.size();
  const std::size_t b_end = p_end + packed.size();
  EXPECT_EQ(uncovered_and_plain_ranges(r.spans, data.size()),
            (std::vector<ByteRange>{{0, 2}, {2, p_end}, {b_end, data.size()}}));
}

// The decoder keeps one frame list and one range list per nesting level and
// refills them for every chunk: whatever an earlier, longer buffer left there
// must not show in the answer for the next one.
TEST(Framing, ReusedListsGiveTheAnswersOfFreshOnes) {
  const ByteVec plain = frame(bytes({0x04, 0x38, 0x01}));
  const ByteVec packed = bundle(cat({plain, plain}));
  // The order matters: four frames come first, then a buffer whose length 9 asks for 6 bytes where
  // 5 are there, so its list must end up empty. The empty buffer also follows fuller ones.
  const std::vector<ByteVec> buffers = {
      cat({plain, packed, plain, bytes({0, 0}), plain}),
      cat({bytes({0x09}), plain}),
      packed,
      bytes({0, 0, 0}),
      {},
      cat({plain, bytes({0x20, 0x04})}),  // a frame still to come
  };
  // Declared outside both loops, so that each call finds what the previous buffer left, also when
  // the split changes from strict to lenient.
  std::vector<FrameSpan> spans;
  std::vector<ByteRange> ranges;
  for (const bool lenient : {false, true}) {
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      const ByteVec& b = buffers[i];
      const SplitResult fresh = lenient ? split_frames_lenient(b) : split_frames_strict(b);
      const std::size_t consumed = lenient ? split_frames_lenient_into(b, spans) : split_frames_strict_into(b, spans);
      EXPECT_EQ(spans, fresh.spans) << "buffer " << i << ", lenient " << lenient;
      EXPECT_EQ(consumed, fresh.consumed) << "buffer " << i << ", lenient " << lenient;
      uncovered_and_plain_ranges_into(spans, b.size(), ranges);
      EXPECT_EQ(ranges, uncovered_and_plain_ranges(fresh.spans, b.size())) << "buffer " << i;
    }
  }
}

// A start is confirmed by a run of three frames with known opcodes, or by fewer when they and
// trailing filler end the bytes exactly. The expected value is the offset of the first such start,
// or nothing.
TEST(Framing, ConfirmedFrameStart) {
  const ByteVec hit = damage_message({qxtest::hit(1000, 2000, 11'010'000, 700)});
  const ByteVec buff = message(0x382A, repeat(0x11, 12));
  const ByteVec keep_alive = message(0x3600, repeat(0x00, 8));
  const ByteVec unknown = message(0x0101, repeat(0x22, 9));
  const ByteVec known3 = cat({hit, buff, keep_alive});
  // The tail of a frame a hole cut: 88 13 reads as a 2,440-byte frame of opcode 00 00.
  const ByteVec cut_tail = bytes({0x88, 0x13, 0x00, 0x00, 0x05});
  ByteVec incomplete = cat({hit, buff, keep_alive});
  // Three bytes of the keep-alive remain, its length and opcode. A known opcode isn't enough: a
  // frame that isn't all there confirms nothing, and since bytes follow the first two frames,
  // those don't end the data either.
  incomplete.resize(hit.size() + buff.size() + 3);
  // Frames of their own inside the block would stand in it as literals.
  const ByteVec inner = cat({unknown, unknown});
  // One byte more than the block holds. Unpacking alone accepts a larger declared size, but
  // confirmation asks for an exact match. The inner frames have unknown opcodes, so no start can
  // be confirmed inside the bundle instead.
  const ByteVec overstated = frame(bundle_body(inner, static_cast<std::uint32_t>(inner.size() + 1)));
  struct Case {
    const char* name;
    ByteVec data;
    std::optional<std::size_t> start;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"three known frames", known3, 0},
      {"filler between them", cat({hit, bytes({0, 0}), buff, bytes({0}), keep_alive}), 0},
      {"a cut frame's tail first: never waited on", cat({cut_tail, known3, hit}), cut_tail.size()},
      {"one known frame ending the bytes", hit, 0},
      {"two known frames and trailing filler", cat({hit, buff, bytes({0, 0})}), 0},
      {"a frame of an unknown opcode starts nothing", cat({unknown, known3}), unknown.size()},
      {"an unknown opcode breaks the chain", cat({hit, unknown, buff, keep_alive}), hit.size() + unknown.size()},
      {"two frames, then an incomplete one", incomplete, std::nullopt},
      {"a bundle that unpacks to its size", cat({bundle(inner), hit, buff}), 0},
      {"a bundle declaring more than its block holds", cat({overstated, hit, buff, keep_alive}), overstated.size()},
      {"a body too short for an opcode", cat({frame(bytes({0x04})), known3}), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmed_frame_start(c.data), c.start) << c.name;
  }
}

// Given a segment start, the search prefers it over an earlier run that doesn't lead up to it.
// Where nothing is confirmed, undecided_from tells from which byte on the data must be kept.
TEST(Framing, ConfirmationTriesTheSegmentStartFirstAndKeepsWhatMayStillConfirm) {
  const ByteVec hit = damage_message({qxtest::hit(1000, 2000, 11'010'000, 700)});
  const ByteVec buff = message(0x382A, repeat(0x11, 12));
  const ByteVec data = cat({hit, buff, hit, buff});
  EXPECT_EQ(find_confirmed_frame(data).confirmed, 0u);
  EXPECT_EQ(find_confirmed_frame(data, hit.size()).confirmed, 0u) << "the frames before it chain onto it";
  // Frames before the segment start that are confirmed but do not end where it begins.
  ByteVec misaligned = cat({hit, buff, message(0x3600, repeat(0x00, 8))});
  // The keep-alive now lacks its last byte and borrows the segment's first one. From 0 that still
  // reads as three known frames, but the third ends one byte past the segment's start, so naming
  // that start moves the answer there.
  misaligned.pop_back();
  const ByteVec segment = cat({hit, buff});
  EXPECT_EQ(find_confirmed_frame(cat({misaligned, segment})).confirmed, 0u);
  EXPECT_EQ(find_confirmed_frame(cat({misaligned, segment}), misaligned.size()).confirmed, misaligned.size());
  // A frame start that has not all its frame yet is kept; the bytes before it are not.
  const ByteVec cut = cat({bytes({0x88, 0x13, 0x00}), ByteVec(hit.begin(), hit.end() - 2)});
  const FrameSearch search = find_confirmed_frame(cut);
  EXPECT_EQ(search.confirmed, std::nullopt);
  EXPECT_EQ(search.undecided_from, 3u);
  // No offset can begin a known frame: 88 13 and 13 both lead to opcode 00 00, the zeros are
  // filler, 05 02 has a body of one byte, and 02 is too short a length. So all 6 bytes can go.
  EXPECT_EQ(find_confirmed_frame(bytes({0x88, 0x13, 0x00, 0x00, 0x05, 0x02})).undecided_from, 6u);
}

// The size is checked before the new bytes are added. At exactly kLimit one more byte still goes
// in; the next append finds kLimit + 1, drops everything and keeps only its own two bytes.
TEST(PacketAccumulator, ResetsOnlyAboveTheLimitBeforeAppending) {
  PacketAccumulator at_limit;
  at_limit.append(repeat(1, PacketAccumulator::kLimit));
  at_limit.append(bytes({7}));
  EXPECT_EQ(at_limit.size(), PacketAccumulator::kLimit + 1);
  at_limit.append(bytes({8, 9}));
  EXPECT_EQ(at_limit.size(), 2u);

  PacketAccumulator acc;
  acc.append(bytes({1, 2, 3, 4}));
  acc.remove_prefix(3);
  EXPECT_EQ(ByteVec(acc.contents().begin(), acc.contents().end()), bytes({4}));
  // Asking for more than the one byte left empties the buffer instead of running past its end.
  acc.remove_prefix(10);
  EXPECT_TRUE(acc.empty());
}

}  // namespace
}  // namespace quorrix
