#include "pipeline/packet_log_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/stream_builder.hpp"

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

}  // namespace
}  // namespace quorrix
