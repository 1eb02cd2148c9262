#pragma once
// Reads raw packet log text back: one packet per "TIME|STREAMKEY|HEX" line.
// Header lines ("#..."), empty lines, a leading byte-order mark and CRLF line
// ends are accepted; malformed lines are skipped and counted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorrix {

// Milliseconds since 1970 from an integer or an ISO date-time with an offset;
// absent when it does not parse. Fields are not range-checked: they are taken
// into the arithmetic as they stand, and the arithmetic wraps.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);
// Pairs of hexadecimal digits; white space anywhere is ignored.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);
// The same into `out` (its storage reused); false, with `out` unspecified, where
// decode_hex gives nothing.
bool decode_hex_into(std::string_view text, std::vector<std::uint8_t>& out);

struct PacketLogLine {
  std::size_t line_number = 0;          // 1-based
  std::optional<std::int64_t> time_ms;  // absent when the time field does not parse
  // Absent when the hexadecimal is bad: the line is no packet, but its time still
  // counts as the latest time seen.
  std::optional<std::vector<std::uint8_t>> payload;
};

struct PacketLogStats {
  std::size_t packets = 0;       // lines with a payload
  std::size_t bad_lines = 0;     // wrong field count or bad hexadecimal
  std::size_t bad_times = 0;     // delivered, but without a time
};

// Calls `on_line` for every line with three fields, in order; lines with another
// field count are skipped whole.
PacketLogStats read_packet_log(std::string_view text, const std::function<void(const PacketLogLine&)>& on_line);

// The whole file as text; an error when it cannot be read or is not UTF-8.
Result<std::string> read_packet_log_file(const std::string& path);

// The file read in blocks and checked to be UTF-8 as read_packet_log_file
// checks it (same error texts), without keeping it.
Result<void> check_packet_log_file(const std::string& path);

// The file's lines as read_packet_log gives them, read in blocks, so memory
// holds one block and the longest line, whatever the file's size. No UTF-8
// check: call check_packet_log_file first.
Result<PacketLogStats> read_packet_log_lines(const std::string& path,
                                             const std::function<void(const PacketLogLine&)>& on_line);

}  // namespace quorrix
