/*
 * Follows a supporter roster from its bytes to the yes or no of a lookup. Files built by
 * roster_file() go through parse_supporter_roster(), the key hash is held against fixed digests,
 * is_supporter() is asked about rosters made in memory, and app::load_supporter_override() reads
 * files placed in a temporary folder. Most checks run over tables of cases, whose text names the
 * failing row.
 */
#include "dps/supporter_roster.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/supporter_watch.hpp"
#include "base/logger.hpp"
#include "support/roster_file.hpp"
#include "support/temp_dir.hpp"

namespace quorrix::supporters {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using qxtest::roster_file;

Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// The length comes from the string, so zero bytes inside a key are hashed too; the id and server
// keys below depend on that.
std::uint64_t hash_of(const std::string& label, const std::string& key) {
  return roster_key_hash(label, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

TEST(SupporterRosterParse, AcceptsAndRejects) {
  // This file has 30 bytes: magic 4, version 2, kind 1, label length 1, label 2, count 4 and two
  // hashes of 8. The cuts below follow from that: 7 ends after the kind, 9 lies inside the label,
  // 13 leaves three bytes of the count, and 29 lacks the last byte of a hash.
  const Bytes good = roster_file(0, "qx", 2, {1, 2});
  Bytes bad_magic = good;
  bad_magic[3] = 'X';
  Bytes trailing = good;
  trailing.push_back(0xAB);
  // The files with version 2 and kind 3 are complete otherwise, so that one field decides the
  // result. In the wrapping case, 0xFFFFFFFF hashes of 8 bytes come to 0x7FFFFFFF8 bytes, which
  // doesn't fit in 32 bits.
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"empty", {}, false},
      {"magic only", prefix(good, 4), false},
      {"bad magic", bad_magic, false},
      {"version 2", roster_file(0, "qx", 0, {}, 2), false},
      {"kind 3", roster_file(3, "qx", 0, {}), false},
      {"seven bytes, no label length", prefix(good, 7), false},
      {"label cut short", prefix(good, 9), false},
      {"count cut short", prefix(good, 8 + 2 + 3), false},
      {"fewer hashes than counted", prefix(good, good.size() - 1), false},
      {"count above the limit", roster_file(1, "", kMaxRosterHashes + 1, {}), false},
      {"count of a wrapping size", roster_file(1, "", 0xFFFFFFFFu, {}), false},
      {"exact", good, true},
      {"extra bytes after the hashes", trailing, true},
      {"no label, no hashes", roster_file(2, "", 0, {}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_supporter_roster(c.bytes).has_value(), c.accepted) << c.what;
  }
}

TEST(SupporterRosterParse, ReadsFieldsAndCollapsesEqualHashes) {
  // The 7 appears twice, so three counted hashes leave two keys. The other hash has eight
  // different bytes, which would show a wrong byte order.
  auto r = parse_supporter_roster(roster_file(2, "salt", 3, {7, 0x0102030405060708ull, 7}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, 2);
  EXPECT_EQ(r->label, "salt");
  EXPECT_EQ(r->keys, (std::unordered_set<std::uint64_t>{7, 0x0102030405060708ull}));
}

TEST(SupporterRosterParse, AcceptsTheLargestCount) {
  std::vector<std::uint64_t> hashes(kMaxRosterHashes);
  // The hashes must differ, since equal ones collapse in the set and its size would fall below the
  // count.
  for (std::uint32_t i = 0; i < kMaxRosterHashes; ++i) hashes[i] = i;
  auto r = parse_supporter_roster(roster_file(1, "", kMaxRosterHashes, hashes));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->keys.size(), kMaxRosterHashes);
}

TEST(SupporterRosterHash, MatchesDigestComputedElsewhere) {
  // printf 'qx-2026aria' | openssl dgst -sha256 → 17ef3c4567678376…; the first
  // eight bytes read little-endian; the empty label checked with python hashlib.
  EXPECT_EQ(hash_of("qx-2026", "aria"), 0x76836767453cef17ull);
  EXPECT_EQ(hash_of("", "aria"), 0x64cf3d0fad3c8048ull);
}

SupporterRoster roster_with(std::uint8_t kind, const std::string& key) {
  // The key is hashed with the same label the roster carries; with another label no lookup could
  // match it.
  return SupporterRoster{"qx-2026", {hash_of("qx-2026", key)}, kind};
}

TEST(SupporterRosterLookup, KeysPerKind) {
  const auto by_name = roster_with(0, "aria");
  // The id 0x0005000000001234 in little-endian bytes. The explicit length keeps the zeros, where a
  // plain literal would end at the first one.
  const std::string key_id(std::string("\x34\x12\0\0\0\0\x05\0", 8));
  const auto by_id = roster_with(1, key_id);
  // A name-and-server key is the lower-case name, a zero byte and the server in two little-endian
  // bytes, here 0x15 for 21. The literal is split because the e would otherwise be read as part of
  // the hex escape.
  const auto by_server = roster_with(2, std::string("stra\xc3\x9f" "e\0\x15\0", 10));
  const auto by_server5 = roster_with(2, std::string("aria\0\x05\0", 7));
  // For kind 2, a nonzero id supplies the server from its top 16 bits: 0x0005000000000001 gives 5,
  // and the caller's 21 is ignored. With id 1 those bits are 0, and the caller's 5 doesn't step
  // in. Lower-casing keeps ß as it is, so STRASSE doesn't match straße.
  struct Case {
    const char* what;
    // The empty roster in the last row is a temporary; bound here by brace initialization, it
    // lives as long as the array.
    const SupporterRoster& roster;
    std::string name;
    std::uint64_t id;
    std::uint16_t server;
    bool expected;
  } cases[] = {
      {"name as stored", by_name, "aria", 0, 0, true},
      {"name with spaces and capitals", by_name, " \u3000ARIA\t", 9, 3, true},
      {"other name", by_name, "arias", 0, 0, false},
      {"blank name", by_name, "  ", 0, 0, false},
      {"id", by_id, "", 0x0005000000001234ull, 0, true},
      {"id 0 whatever the name", by_id, "aria", 0, 0, false},
      {"name and server of the caller", by_server, " STRASSE", 0, 21, false},
      {"name and server, full lower case", by_server, "STRAßE", 0, 21, true},
      {"server 0 and id 0", by_server, "straße", 0, 0, false},
      {"server taken from the id", by_server5, "Aria", 0x0005000000000001ull, 21, true},
      {"id without a server in its upper bits", by_server5, "Aria", 0x1ull, 5, false},
      {"empty roster", SupporterRoster{}, "aria", 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_supporter(c.roster, c.name, c.id, c.server), c.expected) << c.what;
  }
}

TEST(SupporterRosterLookup, EmptyLabelHashesTheKeyAlone) {
  // The digest checked above for an empty label and "aria", so a match for "Aria" also needs the
  // name lower-cased before hashing.
  SupporterRoster r{"", {0x64cf3d0fad3c8048ull}, 0};
  EXPECT_TRUE(is_supporter(r, "Aria", 0, 0));
}

// The override as the meter reads it: only a regular file of the data folder,
// of at most the cap, is read; anything else is quietly no roster, and a FIFO
// never holds the read up.
TEST(SupporterRosterFile, OnlyARegularFileOfTheDataFolderIsRead) {
  const Bytes good = roster_file(0, "salt", 2, {1, 2});
  const std::string text(good.begin(), good.end());
  // Resizing pads the valid roster with zeros, which the parser accepts as extra bytes, so only
  // the size decides between the two rows that use it.
  auto sized = [&](std::uint64_t size) {
    // The returned function runs after sized() has ended, so it holds its own copy of size; text
    // lives until the end of the test.
    return [&text, size](const fs::path& file) {
      qxtest::write_file(file, text);
      fs::resize_file(file, size);
    };
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> place;
    bool read;
  };
  // Nothing opens the FIFO for writing, so a plain blocking open would hang the test, and
  // /dev/zero would never reach an end.
  const Case cases[] = {
      {"a regular file", [&](const fs::path& file) { qxtest::write_file(file, text); }, true},
      {"a file as large as the cap", sized(kMaxRosterFileBytes), true},
      {"a file one byte larger", sized(kMaxRosterFileBytes + 1), false},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, false},
      {"no file", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a new folder, as mkfifo and create_symlink fail when the name is already
    // there.
    qxtest::TempDir dir;
    c.place(dir / std::string(kRosterFileName));
    logging::LogCapture log;
    const auto roster = app::load_supporter_override(dir.path());
    // A mismatch ends the whole test here, so later rows don't run.
    ASSERT_EQ(roster.has_value(), c.read) << c.what;
    if (roster) {
      EXPECT_EQ(roster->keys.size(), 2u) << c.what;
    } else {
      EXPECT_TRUE(log.events().empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace quorrix::supporters
