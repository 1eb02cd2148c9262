#pragma once
// Text helpers shared by every layer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorrix {

// Appends `s` as a quoted JSON string: quote, backslash and control characters
// escaped, everything else as UTF-8. Byte sequences that are not UTF-8 become
// U+FFFD, so that a written record always reads back.
void append_json_string(std::string& out, std::string_view s);

// The code point of the UTF-8 sequence at s[i], with i moved past it; -1 for a
// malformed sequence, with i moved past its longest well-formed start (ICU's rule).
std::int32_t next_utf8(std::string_view s, std::size_t& i);
// The text with each malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// The length of the longest prefix of `s` that is well-formed UTF-8 up to a
// sequence that the end of `s` cuts short; `complete` is false when something
// else than such a cut sequence stops it.
std::size_t utf8_prefix(std::string_view s, bool& complete);

// `s` between double quotes, for logs and error texts: quote, backslash, tab,
// CR, LF and NUL as backslash escapes, other unprintable characters (controls,
// format, unassigned, private-use and separators other than the space) as
// \u{hex}, malformed bytes as \u{fffd}.
std::string quote_text(std::string_view s);

// Days since 1970-01-01 of a proleptic Gregorian date. A month outside 1..12
// moves into the years around it and a day outside its month into the months
// around it; years of any size are taken, the arithmetic wraps.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

enum class HexCase { lower, upper };

// Appends two hex digits a byte; `separator`, when not '\0', stands between bytes.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower,
                char separator = '\0');
std::string hex_lower(std::span<const std::uint8_t> bytes);

// 0..15 for a hex digit of either case, -1 for any other character.
int hex_digit_value(char c);

// The bytes of a text made only of hex digit pairs (either case); nullopt when
// its length is odd or it holds any other character.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);
// The same into `out`, its storage reused; false, with `out` unspecified, where
// parse_hex gives nothing.
bool parse_hex_into(std::string_view text, std::vector<std::uint8_t>& out);

// A-Z as a-z, every other byte as it is, whatever the locale: for words that
// are ASCII by definition (device names, file names, URL schemes, key names).
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

}  // namespace quorrix
