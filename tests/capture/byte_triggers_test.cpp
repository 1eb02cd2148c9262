#include "decode/messages/byte_triggers.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decode/messages/name_records.hpp"
#include "decode/messages/record_scanners.hpp"
#include "support/identity_records.hpp"

namespace {
using namespace quorrix;
using qxtest::Buf;
using qxtest::Writer;

std::string at(const ByteRange& r) { return std::to_string(r.start) + "-" + std::to_string(r.end); }
std::string row(const TaggedName& t) { return std::to_string(t.position) + ":" + std::to_string(t.entity); }
std::string row(const FoundName& f) { return at(f.range) + ":" + std::to_string(f.entity) + ":" + f.name; }
std::string row(const LootRecord& l) { return at(l.range) + ":" + std::to_string(l.entity) + ":" + l.name; }
std::string row(const EntityState& s) { return std::to_string(s.entity) + ":" + std::to_string(s.hp); }
std::string row(const SpawnOccurrence& o) { return std::to_string(o.position) + ":" + std::to_string(o.id); }
std::string row(const IdentityRecord& r) {
  return at(r.range) + ":" + std::to_string(r.entity) + ":" + r.name.value_or("-");
}
std::string row(const PartyRoster& r) { return std::to_string(r.members.size()) + ":" + std::to_string(r.complete); }

// Each scanner's records from the shared walk, beside the same scanner trying
// every position of the bytes as it would byte by byte. The walk also runs over
// the bytes standing inside a larger buffer, with bytes around them that pair
// with their first and last bytes.
template <class Record>
void expect_walk_finds_every_start(Bytes d, Trigger kind, Scanner<Record> scan, const std::string& what) {
  std::vector<TriggerAt> every(d.size());
  std::iota(every.begin(), every.end(), TriggerAt{0});
  std::vector<Record> tried, walked, inside;
  Candidates all_of_them(every, 0, d.size());
  scan(d, all_of_them, tried);

  TriggerPositions triggers;
  triggers.find(d);
  Candidates walked_starts = triggers.all(kind);
  scan(d, walked_starts, walked);

  const Buf around = Writer().raw({0x44, 0xFF, 0x04}).raw(Buf(d.begin(), d.end())).raw({0x36, 0x8D, 0x4C, 0xA3});
  triggers.find(around);
  Candidates inside_starts = triggers.in(kind, {3, 3 + d.size()});
  scan(d, inside_starts, inside);
  std::vector<Record> again;  // the same range once more: a lookup that goes back
  Candidates again_starts = triggers.in(kind, {3, 3 + d.size()});
  scan(d, again_starts, again);

  auto rows = [](const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(row(r));
    return out;
  };
  EXPECT_EQ(rows(walked), rows(tried)) << what << ", scanner " << static_cast<int>(kind);
  EXPECT_EQ(rows(inside), rows(tried)) << what << " inside a buffer, scanner " << static_cast<int>(kind);
  EXPECT_EQ(rows(again), rows(tried)) << what << " asked again, scanner " << static_cast<int>(kind);
}

void expect_all_scanners_agree(Bytes d, const std::string& what) {
  expect_walk_finds_every_start(d, Trigger::tagged_name, scan_tagged_names, what);
  expect_walk_finds_every_start(d, Trigger::marker_name, scan_marker_names, what);
  expect_walk_finds_every_start(d, Trigger::pattern_name, scan_pattern_names, what);
  expect_walk_finds_every_start(d, Trigger::loot, scan_loot_records, what);
  expect_walk_finds_every_start(d, Trigger::entity_state, scan_entity_states, what);
  expect_walk_finds_every_start(d, Trigger::spawn, scan_spawn_occurrences, what);
  expect_walk_finds_every_start(d, Trigger::identity, scan_identity_records, what);
  expect_walk_finds_every_start(d, Trigger::party_roster, scan_party_rosters, what);
}

Buf entity_state(std::uint32_t entity, std::uint32_t hp) {
  return Writer().u8(0x8D).varint(entity).raw({0x02, 0x01, 0x00}).u32(hp).fill(4);
}

Buf pattern_b(std::uint32_t entity, std::string_view name) {
  return Writer().raw({0x0F, 0x1D, 0x37}).varint(entity).raw({0x00, 0x00}).named(name);
}
Buf pattern_c(std::uint32_t entity, std::string_view name) {
  return Writer().raw({0x04, 0x4C}).varint(entity).fill(3, 0x11).named(name).raw({0x06, 0x00, 0x36}).fill(2);
}

// Every prefix of each buffer, so that each record also stands cut off at the
// last bytes, and the buffer with one byte changed at each position in turn.
TEST(ByteTriggers, WalkFindsEveryStartTheScannersWouldTry) {
  struct Case {
    const char* what;
    Buf bytes;
  } cases[] = {
      {"tagged name after an entity, opcode pairs before it",
       Writer().raw({0x41, 0x36}).varint(6000).u8(0x36).varint(5000).u8(0x07).named("Mira")},
      {"marker name, and a marker lead without its second byte",
       Writer().u8(0x11).raw({0x85, 0x01}).raw({0xF3, 0xA3}).named("Mira").raw({0xFF, 0x11, 0xF0})},
      {"patterns A, B and C back to back", Writer()
                                               .u8(0x11)
                                               .varint(5000)
                                               .raw({0xE0, 0x07})
                                               .named("Mira")
                                               .raw(pattern_b(6000, "Kade"))
                                               .raw(pattern_c(7000, "Zed"))},
      {"44 36 opens a spawn and an identity record at one position",
       Writer().u8(0x11).raw(qxtest::player_record(5000, "Mira")).raw({0x40, 0x36}).varint(6000).fill(6, 0x11)},
      {"04 8D 04 8D: loot tried twice, 8D opening entity states",
       Writer()
           .raw({0x04, 0x8D})
           .raw(qxtest::loot_record(5000, 1234, 1001, "Mira"))
           .raw(entity_state(5000, 1200))
           .raw(entity_state(7000, 0))},
      {"self record and a roster",
       Writer()
           .raw(qxtest::self_record(5000, "Mira", 1001, 9, 45))
           .raw(qxtest::roster(7, 2, {{.slot = 0, .name = "Mira"}, {.slot = 1, .name = "Kade"}}))},
  };
  for (const auto& c : cases) {
    const Bytes whole(c.bytes.data(), c.bytes.size());
    for (std::size_t n = 0; n <= whole.size(); ++n)
      expect_all_scanners_agree(whole.first(n), std::string(c.what) + ", first " + std::to_string(n) + " bytes");
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      Buf changed = c.bytes;
      for (std::uint8_t v : {0x00, 0x36, 0x8D, 0xFF}) {
        changed[i] = v;
        expect_all_scanners_agree(changed,
                                  std::string(c.what) + ", byte " + std::to_string(i) + " = " + std::to_string(v));
      }
    }
  }
}

constexpr Trigger kAllKinds[] = {Trigger::tagged_name, Trigger::marker_name, Trigger::pattern_name,
                                 Trigger::loot,        Trigger::entity_state, Trigger::spawn,
                                 Trigger::identity,    Trigger::party_roster, Trigger::bundle,
                                 Trigger::marker_frame};

// Every kind's positions, one list after the other, each ended by the kind.
std::vector<std::size_t> walk(Bytes d, TriggerPositions::Walk how) {
  TriggerPositions triggers;
  triggers.find(d, how);
  std::vector<std::size_t> out;
  for (Trigger kind : kAllKinds) {
    Candidates c = triggers.all(kind);
    for (std::size_t p = c.next(0); p < d.size(); p = c.next(p + 1)) out.push_back(p);
    out.push_back(1'000'000 + static_cast<std::size_t>(kind));
  }
  return out;
}

// The fast walk lets each pair through a coarse test before the exact one:
// every pair of bytes, inside a step, at a step's last position (its second
// byte read with the next step's bytes) and as the buffer's last two bytes;
// then long buffers of the bytes the rules name, across the walk's blocks.
TEST(ByteTriggers, TheFastWalkFindsWhatTheByteWalkFinds) {
  ASSERT_TRUE(TriggerPositions::fast_walk_exact()) << "the coarse test stops a pair the rules take";
  if (!TriggerPositions::fast_walk_available()) std::printf("this processor walks byte by byte only\n");
  using Walk = TriggerPositions::Walk;
  Buf d(40, 0x11);
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (std::size_t at : {std::size_t{5}, std::size_t{31}, d.size() - 2}) {
        std::fill(d.begin(), d.end(), 0x11);
        d[at] = static_cast<std::uint8_t>(a);
        d[at + 1] = static_cast<std::uint8_t>(b);
        // One walk after the other: a walk must not pass by what the other left
        // in the memory both use.
        const auto fast = walk(d, Walk::Fastest);
        if (fast != walk(d, Walk::ByteByByte)) FAIL() << "pair " << a << " " << b << " at " << at;
      }
    }
  }
  const std::uint8_t named[] = {0x00, 0x02, 0x03, 0x04, 0x07, 0x08, 0x0F, 0x1D, 0x33, 0x36, 0x3B, 0x3D, 0x40,
                                0x41, 0x44, 0x45, 0x4C, 0x8D, 0x97, 0xA3, 0xE0, 0xE2, 0xF0, 0xF7, 0xFF};
  std::mt19937 random(7);
  for (std::size_t size : {0, 1, 2, 32, 33, 34, 255, 256, 257, 258, 1000, 4099}) {
    Buf bytes(size);
    for (auto& byte : bytes)
      byte = random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : named[random() % std::size(named)];
    if (size > 0) bytes.back() = 0x07;  // would start a tagged name if the last byte were walked
    const auto fast = walk(bytes, Walk::Fastest);
    EXPECT_EQ(fast, walk(bytes, Walk::ByteByByte)) << size << " bytes";
  }
}

}  // namespace
