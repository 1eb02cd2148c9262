#include "pipeline/packet_log_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/packet_log.hpp"
#include "support/stream_builder.hpp"
#include "support/temp_dir.hpp"

namespace quorrix {
namespace {

using qxtest::bytes;
using qxtest::ByteVec;

TEST(PacketLogReader, TimestampForms) {
  const auto t = [](const char* s) { return parse_timestamp_ms(s); };
  const std::int64_t base = *t("2024-01-01T18:04:05.678Z");
  EXPECT_EQ(base, 1'704'132'245'678);
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05.678+09:00", base},
      {"2024-01-01T13:04:05.678-05:00", base},
      {"2024-01-01T18:04:05.678+00:00", base},
      {"2024-01-01T18:04:05.678", base},
      {"2024-01-02T03:04:05.6Z", *t("2024-01-02T03:04:05.600Z")},
      {"2024-01-02T03:04:05.12Z", *t("2024-01-02T03:04:05.120Z")},
      {"2024-01-02T03:04:05.123456789+00:00", *t("2024-01-02T03:04:05.123Z")},
      {"2024-02-30T00:00:00", *t("2024-03-01T00:00:00")},
      {"2024-13-01T00:00:00", *t("2025-01-01T00:00:00")},
      {"1700000000123", 1'700'000'000'123},
      {"-5", -5},
      {"2024-01-02T03:04:05.", std::nullopt},
      {"2024-01-02 03:04:05", std::nullopt},
      {"2024-01-02T03:04", std::nullopt},
      {"2024-01T03:04:05", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1970-01-01T00:00:00Z", 0},
      // A sign is a zone only from byte 7 of the time part on; before that it
      // belongs to the fields (here it spoils the seconds, or signs them).
      {"2024-01-01T18:4:05+01", *t("2024-01-01T17:04:05")},
      {"2024-01-01T18:4:05-01", *t("2024-01-01T19:04:05")},
      {"2024-01-01T8:4:05+01", std::nullopt},
      {"2024-01-01T8:4:05-01", std::nullopt},
      {"2024-01-01T8:4:+5", *t("2024-01-01T08:04:05")},
  };
  for (const auto& c : cases) EXPECT_EQ(t(c.text), c.ms) << c.text;
}

TEST(PacketLogReader, Hex) {
  EXPECT_EQ(decode_hex("0A 0b"), bytes({0x0A, 0x0B}));
  EXPECT_EQ(decode_hex(" ff\t00\xE3\x80\x80" "01 "), bytes({0xFF, 0x00, 0x01}));
  EXPECT_EQ(decode_hex(""), ByteVec{});
  EXPECT_FALSE(decode_hex("ABC"));
  EXPECT_FALSE(decode_hex("0g"));
}

// Plain hexadecimal takes a fast path; these are the inputs where it hands over
// to the white-space rule or must refuse as that rule does.
TEST(PacketLogReader, HexFastPathEdges) {
  struct Case {
    std::string text;
    std::optional<ByteVec> out;
  };
  const Case cases[] = {
      {"0a0B", bytes({0x0A, 0x0B})},
      {"0A0b  ", bytes({0x0A, 0x0B})},              // even length, trailing blanks
      {"0 A0", std::nullopt},                       // even length, odd digit count
      {"0A 0", std::nullopt},
      {"A B C ", std::nullopt},
      {"A\tB\r\nC\vD", bytes({0xAB, 0xCD})},     // ASCII blanks inside pairs
      {"0A\xC2\xA0", bytes({0x0A})},               // no-break space
      {"\xE3\x80\x80\xE3\x80\x80", ByteVec{}},   // ideographic spaces only
      {"0A\xC2", std::nullopt},                     // cut UTF-8 sequence
      {"\xFF\xFE", std::nullopt},
      {"0x0A", std::nullopt},
      {"+1", std::nullopt},
      {std::string("0A\0B", 4), std::nullopt},      // NUL is no blank
      {"0A0", std::nullopt},
      {"ffFF", bytes({0xFF, 0xFF})},
  };
  ByteVec reused{9, 9, 9, 9, 9};
  for (const auto& c : cases) {
    EXPECT_EQ(decode_hex(c.text), c.out) << c.text;
    const bool ok = decode_hex_into(c.text, reused);
    EXPECT_EQ(ok, c.out.has_value()) << c.text;
    if (ok && c.out) {
      EXPECT_EQ(reused, *c.out) << c.text;
    }
  }
}

TEST(PacketLogReader, LineGrammar) {
  const std::string text =
      "\xEF\xBB\xBF# Packet capture started at 2024-01-01T00:00:00+00:00\r\n"
      "# Format: TIMESTAMP|STREAMKEY|HEX_DATA\r\n"
      "\r\n"
      "1700000000123|Client:1:2|0A 0b\r\n"
      "1700000000200|Client:1:2|0A|0B\n"            // four fields: skipped, time too
      "1700000000300|Client:1:2|0G\n"               // bad hex: no packet, time counts
      "bogus|Client:1:2|FF\n"                       // time does not parse
      "  2024-01-01T00:00:00.5+00:00 | Client:1:2 | 01  \n"
      "1700000000400|Client:1:2|";                  // no final line feed; empty payload
  std::vector<PacketLogLine> lines;
  auto stats = read_packet_log(text, [&](const PacketLogLine& l) { lines.push_back(l); });
  EXPECT_EQ(stats.packets, 4u);
  EXPECT_EQ(stats.bad_lines, 2u);
  EXPECT_EQ(stats.bad_times, 1u);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].line_number, 4u);
  EXPECT_EQ(lines[0].time_ms, 1'700'000'000'123);
  EXPECT_EQ(lines[0].payload, bytes({0x0A, 0x0B}));
  EXPECT_EQ(lines[1].time_ms, 1'700'000'000'300);
  EXPECT_FALSE(lines[1].payload);
  EXPECT_FALSE(lines[2].time_ms);
  EXPECT_EQ(lines[3].time_ms, 1'704'067'200'500);
  EXPECT_EQ(lines[4].payload, ByteVec{});
}

TEST(PacketLogReader, FileErrors) {
  EXPECT_FALSE(read_packet_log_file("/nonexistent/packets.txt"));
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_FALSE(read_packet_log_file(dir.string()));
  const auto path = dir / "qx_packet_log_reader_test.txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("1|a|\xFF\xFE\n", f);
  std::fclose(f);
  auto r = read_packet_log_file(path.string());
  std::filesystem::remove(path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos);
}

// A log longer than the reader's blocks, with lines cut by the blocks' ends and
// one line longer than a block: read from the file, the lines are those the
// text gives.
TEST(PacketLogReader, FileLinesMatchText) {
  std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF# header\r\n";
  for (int i = 0; i < 6'000; ++i) {
    text += std::to_string(1'700'000'000'000 + i) + "|Client:1:2|" + std::string(static_cast<std::size_t>(i % 37) * 2, 'a');
    text += i % 5 == 0 ? "\r\n" : i % 7 == 0 ? " \n\n" : "\n";
    if (i % 1'000 == 999) text += "bad|line\n" + std::to_string(i) + "|x|0G\n";
    if (i == 3'000) text += "9|Client:1:2|" + std::string(130'000, 'F') + "\n";
  }
  text += "12|Client:1:2|01";  // no final line feed
  ASSERT_GT(text.size(), 3u * 65'536);
  qxtest::TempDir dir;
  const auto path = dir / "log.txt";
  qxtest::write_file(path, text);

  struct Seen {
    std::size_t number;
    std::optional<std::int64_t> time;
    std::optional<ByteVec> payload;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> from_text, from_file;
  const auto in_text = read_packet_log(text, [&](const PacketLogLine& l) {
    from_text.push_back({l.line_number, l.time_ms, l.payload});
  });
  const auto in_file = read_packet_log_lines(path.string(), [&](const PacketLogLine& l) {
    from_file.push_back({l.line_number, l.time_ms, l.payload});
  });
  ASSERT_TRUE(in_file) << in_file.error();
  EXPECT_EQ(in_file->packets, in_text.packets);
  EXPECT_EQ(in_file->bad_lines, in_text.bad_lines);
  EXPECT_EQ(in_file->bad_times, in_text.bad_times);
  EXPECT_EQ(in_text.bad_lines, 12u);
  ASSERT_EQ(from_file.size(), from_text.size());
  EXPECT_TRUE(from_file == from_text);
  EXPECT_EQ(from_text.back().payload, bytes({0x01}));
  EXPECT_FALSE(read_packet_log_lines((dir / "missing.txt").string(), [](const PacketLogLine&) {}));
}

// The UTF-8 check in blocks gives the answer of the check on the whole text,
// also where a sequence is cut by a block's end.
TEST(PacketLogReader, FileCheckAcrossBlocks) {
  constexpr std::size_t kBlock = 65'536;
  const std::string sequences[] = {"\xC3\xA9",         "\xE3\x80\x80",     "\xF0\x9F\x98\x80",
                                   "\xE3\x80",         "\xC3",             "\xF0\x9F\x98",
                                   "\xE0\x80\x80",     "\xED\xA0\x80",     "\x80",
                                   "\xF8\x88\x80\x80"};
  qxtest::TempDir dir;
  const auto path = dir / "log.txt";
  for (const auto& seq : sequences) {
    for (std::size_t before = 0; before <= seq.size(); ++before) {
      for (const char* after : {"\n1|a|00\n", ""}) {
        const std::string text = std::string(kBlock - before, '#') + seq + after;
        qxtest::write_file(path, text);
        const auto whole = read_packet_log_file(path.string());
        const auto checked = check_packet_log_file(path.string());
        ASSERT_EQ(checked.has_value(), whole.has_value()) << before << " " << seq.size();
        if (!whole) {
          EXPECT_EQ(checked.error(), whole.error());
        }
      }
    }
  }
  qxtest::write_file(path, "");
  EXPECT_TRUE(check_packet_log_file(path.string()));
  EXPECT_EQ(check_packet_log_file((dir / "missing.txt").string()).error(),
            read_packet_log_file((dir / "missing.txt").string()).error());
  EXPECT_EQ(check_packet_log_file(dir.path().string()).error(), read_packet_log_file(dir.path().string()).error());
}

// A line longer than the packet log writer writes is one bad line, whatever its
// length, from the text and from the file alike; the lines around it are read.
TEST(PacketLogReader, AnOverlongLineIsOneBadLine) {
  // A time of two digits leaves an even count of hex digits.
  const std::string longest = "10|Client:1:2|" + std::string(logging::kMaxPacketLogLineBytes - 14, 'A');
  struct Case {
    const char* name;
    std::string line;
    bool is_packet;
  };
  const Case cases[] = {
      {"as long as the writer writes", longest, true},
      {"one byte longer", longest + "A", false},
      {"eight mebibytes of hex", "1|Client:1:2|" + std::string(8u << 20, 'A'), false},
      {"eight mebibytes without a field", std::string(8u << 20, '\0'), false},
  };
  qxtest::TempDir dir;
  const auto path = dir / "log.txt";
  for (const auto& c : cases) {
    for (const char* after : {"\n2|Client:1:2|0102\n", ""}) {
      const std::string text = "1|Client:1:2|00\n" + c.line + after;
      qxtest::write_file(path, text);
      std::vector<std::size_t> numbers;
      const auto in_file = read_packet_log_lines(path.string(), [&](const PacketLogLine& l) {
        if (l.payload) numbers.push_back(l.line_number);
      });
      const auto in_text = read_packet_log(text, [](const PacketLogLine&) {});
      ASSERT_TRUE(in_file) << c.name;
      const bool tail = *after != '\0';
      EXPECT_EQ(in_file->bad_lines, c.is_packet ? 0u : 1u) << c.name;
      EXPECT_EQ(in_text.bad_lines, in_file->bad_lines) << c.name;
      EXPECT_EQ(in_text.packets, in_file->packets) << c.name;
      std::vector<std::size_t> expected = {1};
      if (c.is_packet) expected.push_back(2);
      if (tail) expected.push_back(3);
      EXPECT_EQ(numbers, expected) << c.name << (tail ? " with a line after" : " at the end");
    }
  }
}

// Only a regular file is read: a device or a FIFO may never end and cannot be
// read twice, as the check before a replay does. (The endless ones, /dev/zero
// and a FIFO, are run through meter-dev under a time limit.)
TEST(PacketLogReader, WhatIsNoRegularFileIsRefused) {
  qxtest::TempDir dir;
  for (const std::string& path : {std::string("/dev/null"), dir.path().string()}) {
    EXPECT_EQ(check_packet_log_file(path).error(), "not a regular file") << path;
    EXPECT_EQ(read_packet_log_file(path).error(), "not a regular file") << path;
    EXPECT_EQ(read_packet_log_lines(path, [](const PacketLogLine&) {}).error(), "not a regular file") << path;
  }
}

}  // namespace
}  // namespace quorrix
