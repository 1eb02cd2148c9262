#include <gtest/gtest.h>

#include "share/evidence_slice.hpp"
#include "share/name_blinder.hpp"

using namespace quorrix;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Key 00 01 .. 1F; the expected pseudonyms below were computed with Python's
// hashlib from the same key and inputs.
BlindKey test_key() {
  BlindKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A message frame: opcode then body, framed.
Bytes message(std::uint16_t opcode, const Bytes& body) {
  Bytes payload{static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(opcode >> 8)};
  payload.insert(payload.end(), body.begin(), body.end());
  return encode_frame(payload);
}

// Locator that reports fixed spans, standing in for the game's record parsers.
NameFieldLocator spans(ByteSpanList list) {
  return [list](std::span<const std::uint8_t>) { return list; };
}
NameFieldLocator no_fields() { return spans({}); }

NameBlinder prepared(std::map<std::string, std::uint64_t> names, NameFieldLocator locator = no_fields()) {
  NameBlinder b;
  b.prepare(sort_listed_names(names), test_key(), std::move(locator));
  return b;
}

}  // namespace

TEST(NameBlinder, KnownAnswerPseudonyms) {
  auto b = prepared({{"Anna", 0}, {"Bob", 7}});
  EXPECT_EQ(b.pseudonym_of().at("Anna"), "e680");
  EXPECT_EQ(b.pseudonym_of().at("Bob"), "b3d");
  EXPECT_EQ(b.derive_hex_pseudonym(bytes(std::string(70, 'N')), 0, 70),
            "888742a9a6989f485948edeb04bfa6dd5e591dc616620e0809e08a72dd6e3167000000");
  // One byte, no letters used yet: first digest letter that differs from the name.
  NameBlinder fresh;
  fresh.prepare({}, test_key(), no_fields());
  EXPECT_EQ(fresh.make_pseudonym("Z", 0, 0), "q");
  EXPECT_EQ(fresh.make_pseudonym("Z", 0, 0), "q");  // cached within one build
}

TEST(NameBlinder, IdsDecidePseudonymsOfListedNames) {
  auto b = prepared({{"Kara", 7}, {"Lira", 0}, {"Mina", 7}});
  EXPECT_NE(b.pseudonym_of().at("Kara"), b.pseudonym_of().at("Lira"));
  EXPECT_EQ(b.pseudonym_of().at("Kara"), b.pseudonym_of().at("Mina"));
}

TEST(NameBlinder, LongerListedNamesFirstAndShortOnesOnlyBehindTheirLength) {
  auto b = prepared({{"Ann", 0}, {"Anna", 0}});
  // "Anna" anywhere; "Ann" only where the byte before it is 3.
  Bytes frame = message(0x1234, bytes("xxAnna\x03" "Ann" "zAnn"));
  const std::size_t n = b.blind_names(frame);
  const std::string out = text(frame);
  EXPECT_EQ(out.find("Anna"), std::string::npos);
  EXPECT_NE(out.find(b.pseudonym_of().at("Anna")), std::string::npos);
  EXPECT_NE(out.find("\x03" + b.pseudonym_of().at("Ann")), std::string::npos);
  EXPECT_NE(out.find("zAnn"), std::string::npos);
  EXPECT_GE(n, 2u);
  EXPECT_EQ(frame.size(), message(0x1234, bytes("xxAnna\x03" "Ann" "zAnn")).size());

  // A two-byte listed name behind its length gets its own pseudonym (its id makes it
  // differ from the one the length-prefixed text pass would give).
  auto c = prepared({{"Bo", 9}});
  Bytes bo = message(0x1234, bytes("x\x02" "Bo"));
  c.blind_names(bo);
  EXPECT_NE(text(bo).find("\x02" + c.pseudonym_of().at("Bo")), std::string::npos);
}

TEST(NameBlinder, OneByteNameFieldsGetStableLettersAvoidingListedOnes) {
  // Frame: header(1) opcode(2) then "K" at 3 and "K" at 5.
  Bytes frame = message(0x3644, bytes("KxK"));
  auto b = prepared({{"K", 0}, {"Q", 0}}, spans({{3, 4}, {5, 6}}));
  EXPECT_EQ(b.blind_names(frame), 2u);
  ASSERT_EQ(frame[3], frame[5]);
  EXPECT_NE(frame[3], 'K');
  EXPECT_NE(frame[3], 'Q');
}

TEST(NameBlinder, NameFieldsSkippedForDamageTrioAndForKnownPseudonyms) {
  // Damage messages: no name-field search (an unlisted name in a reported field
  // stays), but listed names are still replaced by the occurrence pass.
  auto b = prepared({{"Yuna", 0}}, spans({{3, 7}}));
  Bytes damage = message(0x3804, bytes("Zoey\x04Yuna"));
  EXPECT_EQ(b.blind_names(damage), 1u);
  EXPECT_NE(text(damage).find("Zoey"), std::string::npos);
  EXPECT_EQ(text(damage).find("Yuna"), std::string::npos);

  // A field that already holds a pseudonym of this build is left alone.
  const std::string p = b.pseudonym_of().at("Yuna");
  auto c = prepared({{"Yuna", 0}}, spans({{4, 8}}));
  EXPECT_EQ(c.pseudonym_of().at("Yuna"), p);  // same key, same name
  Bytes frame = message(0x3644, bytes("\x04" + p));
  const Bytes before = frame;
  EXPECT_EQ(c.blind_names(frame), 0u);
  EXPECT_EQ(frame, before);
}

TEST(NameBlinder, LengthPrefixedTextRules) {
  struct Case {
    const char* label;
    Bytes body;
    bool blinded;
  };
  const Case cases[] = {
      {"two letters", {0x02, 0x4A, 0x6F, 0x00}, true},
      {"one of two alphanumeric", {0x02, 0x23, 0x41, 0x00}, false},
      {"control character", {0x03, 'a', 0x01, 'b', 0x00}, false},
      {"too long (41)", [] { Bytes b{41}; b.insert(b.end(), 41, 'a'); return b; }(), false},
      {"longest (40)", [] { Bytes b{40}; b.insert(b.end(), 40, 'a'); return b; }(), true},
      {"invalid UTF-8", {0x02, 0xC3, 0x28, 0x00}, false},
      {"hangul", {0x06, 0xEA, 0xB9, 0x80, 0xEC, 0x94, 0xA8}, true},
      {"half alphanumeric, long", {0x04, 'a', 'b', '#', '#'}, true},
  };
  for (const auto& c : cases) {
    NameBlinder b;
    b.prepare({}, test_key(), no_fields());
    Bytes frame = message(0x1111, c.body);
    Bytes before = frame;
    const auto n = b.blind_length_prefixed_text(frame);
    EXPECT_EQ(n > 0, c.blinded) << c.label;
    EXPECT_EQ(frame.size(), before.size()) << c.label;
    if (c.blinded) {
      EXPECT_NE(frame, before) << c.label;
    }
  }
}

TEST(NameBlinder, FrameHeaderTailIsNotText) {
  // 0x80-or-more, then 02 41 36 (reads as a frame end + opcode 0x3641), then entity 138.
  NameBlinder b;
  b.prepare({}, test_key(), no_fields());
  Bytes frame = message(0x1111, {0x90, 0x02, 0x41, 0x36, 0x8A, 0x01});
  Bytes before = frame;
  EXPECT_EQ(b.blind_length_prefixed_text(frame), 0u);
  EXPECT_EQ(frame, before);
}

TEST(NameBlinder, SixteenthCandidateStandsWhatever) {
  // A listed name that every candidate would spell across: with a 1-byte field
  // next to "ab", candidates "a".."z" may recreate the listed name "ab"; the
  // placement retries and stops at attempt 15 at the latest.
  auto b = prepared({{"xb", 0}}, spans({{3, 4}}));
  Bytes frame = message(0x3644, bytes("Mb"));
  b.blind_names(frame);
  EXPECT_NE(frame[3], 'x');
}

TEST(NameBlinder, PlacementStopsAtTheSixteenthCandidate) {
  // Every letter followed by "b" is a listed name, so every one-letter candidate
  // for the field before "b" spells one: the placement runs out of attempts.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::map<std::string, std::uint64_t> names;
  for (char l : letters) names[std::string{l, 'b'}] = 0;
  auto b = prepared(names, spans({{3, 4}}));
  Bytes frame = message(0x3644, bytes("Mb"));
  EXPECT_EQ(b.blind_names(frame), 1u);

  // The same candidates in the same order from a twin blinder: the sixteenth stands.
  auto twin = prepared(names);
  std::string sixteenth;
  for (std::uint32_t attempt = 0; attempt <= 15; ++attempt) sixteenth = twin.make_pseudonym("M", 0, attempt);
  EXPECT_EQ(std::string(1, static_cast<char>(frame[3])), sixteenth);
}
