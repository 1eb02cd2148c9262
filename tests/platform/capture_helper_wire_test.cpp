// What the meter and its capture helper say to each other: the helper runs with
// the capture capability, so every command line is taken whole or refused, and
// the meter reads the helper's records only as far as they are whole and right.
#include "platform/linux/capture_helper/wire.hpp"

#include <gtest/gtest.h>

using namespace quorrix;
using namespace quorrix::capture_helper;

namespace {

// Single spaces part the fields. A lock word is plain decimal without sign or leading zeros, up to
// 2^64 - 1, so it needs an unsigned type. A label may have spaces inside but not at its ends, no
// tab or NUL, and at most kMaxLabelBytes bytes. It may be left out, but not left empty after the
// space.
TEST(CaptureHelperCommands, EachFormIsTakenAndEverythingElseRefused) {
  struct Case {
    std::string line;
    std::optional<Command> want;  // none: refused
  } cases[] = {
      {"start", Start{}},
      {"stop", Stop{}},
      {"manual", Manual{}},
      {"manual lo", Manual{"lo"}},
      {"manual Intel(R) Ethernet 1", Manual{"Intel(R) Ethernet 1"}},
      {"lock 0", Lock{0, std::nullopt}},
      {"lock 65543 lo", Lock{65543, "lo"}},
      {"lock 9223372036871528263", Lock{9223372036871528263ull, std::nullopt}},
      {"lock 18446744073709551615 eth0", Lock{18446744073709551615ull, "eth0"}},
      {"", std::nullopt},
      {"start ", std::nullopt},
      {"start now", std::nullopt},
      {"Start", std::nullopt},
      {" start", std::nullopt},
      {"stop\r", std::nullopt},
      {"lock", std::nullopt},
      {"lock ", std::nullopt},
      {"lock -1", std::nullopt},
      {"lock +1", std::nullopt},
      {"lock 007", std::nullopt},
      {"lock 0x10", std::nullopt},
      {"lock 18446744073709551616", std::nullopt},  // one past the largest word
      {"lock 1  lo", std::nullopt},
      {"lock 1 ", std::nullopt},
      {"manual ", std::nullopt},
      {"manual  lo", std::nullopt},
      {"manual lo\tx", std::nullopt},
      {"manual lo ", std::nullopt},
      {std::string("manual lo\0x", 11), std::nullopt},
      {"manual " + std::string(kMaxLabelBytes, 'a'), Manual{std::string(kMaxLabelBytes, 'a')}},
      {"manual " + std::string(kMaxLabelBytes + 1, 'a'), std::nullopt},
      {"filter tcp", std::nullopt},
      {"open /dev/mem", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = parse_command(c.line);
    // Both must agree before c.want is dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    // The index tells which command the variant holds; std::get on c.want throws when it holds
    // another.
    EXPECT_EQ(got->index(), c.want->index());
    if (auto* l = std::get_if<Lock>(&*got)) {
      EXPECT_EQ(l->word, std::get<Lock>(*c.want).word);
      EXPECT_EQ(l->device, std::get<Lock>(*c.want).device);
    }
    if (auto* m = std::get_if<Manual>(&*got)) {
      EXPECT_EQ(m->device, std::get<Manual>(*c.want).device);
    }
    // What the meter writes reads back as the same command.
    EXPECT_EQ(command_line(*got), c.line);
  }
}

// Written out, the first label would end the line and send start as a second command. Only the
// label is dropped: the lock word still goes out.
TEST(CaptureHelperCommands, ALabelThatCannotBeSentIsLeftOut) {
  EXPECT_EQ(command_line(Manual{"lo\nstart"}), "manual");
  EXPECT_EQ(command_line(Lock{7, std::string(kMaxLabelBytes + 1, 'x')}), "lock 7");
}

CapturedPacket packet(std::size_t payload_size, bool closes = false) {
  CapturedPacket p;
  // Since 7 is odd, the values run through all 256 bytes before they repeat, so a shifted payload
  // does not compare equal. Byte 37 is 259, stored as 3.
  for (std::size_t i = 0; i < payload_size; ++i) p.payload.push_back(static_cast<std::uint8_t>(i * 7));
  p.device = "lo";
  p.src_ip = "127.0.0.1";
  p.dst_ip = "127.0.0.2";
  p.timestamp_ms = 1'700'000'000'123;
  p.seq = 0xFFFFFFF0u;
  p.ack = 42;
  p.src_port = 7777;
  p.dst_port = 51234;
  p.closes = closes;
  return p;
}

// Compares field by field, so a field added to packets goes unchecked until it is named here too.
bool same(const CapturedPacket& a, const CapturedPacket& b) {
  return a.payload == b.payload && a.device == b.device && a.src_ip == b.src_ip && a.dst_ip == b.dst_ip &&
         a.timestamp_ms == b.timestamp_ms && a.seq == b.seq && a.ack == b.ack && a.src_port == b.src_port &&
         a.dst_port == b.dst_port && a.closes == b.closes;
}

TEST(CaptureHelperRecords, EveryKindReadsBackAsWrittenAcrossAnyCut) {
  CapturedPacket bare = packet(0, true);
  // A value that is absent must come back absent, not as an empty text.
  bare.device.reset();
  bare.src_ip.reset();
  const std::vector<Record> records{packet(1400), bare, Device{"lo", true}, Device{"eth0", false},
                                    Drops{"eth0", {3, 5}}, Skipped{"lo", {10, 2}}, packet(65535)};
  std::vector<std::uint8_t> bytes;
  for (const auto& r : records) append_record(bytes, r);
  // However the stream is cut, whole records come out once each and a partial one waits.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{1000},
                          bytes.size() - 1, bytes.size()}) {
    SCOPED_TRACE(cut);
    std::vector<Record> got;
    // Plays a stream that arrives in two parts. read_records appends whole records to got and
    // returns how many bytes they took; the caller removes those and adds the new bytes behind the
    // leftover. With a cut at 1000, inside the first packet's 1400 payload bytes, the first call
    // takes nothing and the second reads all seven.
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    auto first = read_records(buffer, got);
    ASSERT_TRUE(first) << first.error();
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*first));
    buffer.insert(buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
    auto second = read_records(buffer, got);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, buffer.size());
    // got collects over both calls, so a record lost or read twice shows in the count.
    ASSERT_EQ(got.size(), records.size());
    EXPECT_TRUE(same(std::get<CapturedPacket>(got[0]), std::get<CapturedPacket>(records[0])));
    EXPECT_TRUE(same(std::get<CapturedPacket>(got[1]), bare));
    EXPECT_EQ(std::get<Device>(got[2]).label, "lo");
    EXPECT_TRUE(std::get<Device>(got[2]).loopback);
    EXPECT_FALSE(std::get<Device>(got[3]).loopback);
    EXPECT_EQ(std::get<Drops>(got[4]).totals, (CaptureDrops{3, 5}));
    EXPECT_EQ(std::get<Skipped>(got[5]).skipped.packets, 10u);
    EXPECT_EQ(std::get<Skipped>(got[5]).skipped.marker_packets, 2u);
    EXPECT_TRUE(same(std::get<CapturedPacket>(got[6]), std::get<CapturedPacket>(records[6])));
  }
}

TEST(CaptureHelperRecords, BytesThatAreNoRecordsAreRefused) {
  std::vector<std::uint8_t> good;
  append_record(good, packet(10));
  // Offset 4 is the kind, behind four length bytes; offset 25 is the packet's flag byte.
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  auto longer = good;
  // The low byte of the length comes first.
  longer[0] += 1;  // the length says one byte more than the fields hold
  longer.push_back(0);
  auto shorter = good;
  shorter[0] -= 1;  // one byte less: the payload's length no longer fits
  shorter.pop_back();
  // A record needs at least its kind byte, so a length of zero is an error.
  const std::vector<std::uint8_t> empty_length{0, 0, 0, 0};
  // Reads as 0x7FFFFFFF. It has to be refused by the length alone: as a partial record it would
  // wait for two billion bytes.
  const std::vector<std::uint8_t> huge_length{0xFF, 0xFF, 0xFF, 0x7F, 1};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"unknown kind", with(4, 9)},
      {"unknown packet flag", with(4 + 1 + 20, 0x10)},
      {"trailing byte", longer},
      {"payload cut", shorter},
      {"empty record", empty_length},
      {"record longer than any packet", huge_length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> got;
    // An error is wanted, not a success with zero bytes taken, which is the answer for a record
    // still arriving.
    EXPECT_FALSE(read_records(c.bytes, got));
  }
}

}  // namespace
