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

}  // namespace quorrix
