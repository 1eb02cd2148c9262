#pragma once
// Rules that decide whether text from the game stream is a character name.
// Unicode properties come from ICU so that every decoder judges names alike.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_reader.hpp"

namespace quorrix {

bool is_valid_utf8(Bytes bytes);
bool is_valid_utf8(std::string_view text);

// Hangul Jamo, CJK extension A, CJK unified ideographs, Hangul syllables, extension B.
bool is_cjk_name_char(char32_t c);
// Some character of the UTF-8 text is a CJK name character (bad bytes are skipped).
bool has_cjk_name_char(std::string_view text);
// ASCII letters, or Alphabetic at or above U+00AA.
bool is_name_alpha(char32_t c);
// Alphabetic as above, ASCII digits, or a numeric character at or above U+00B2.
bool is_name_alnum(char32_t c);
bool is_unicode_white_space(char32_t c);

// Text without Unicode white space at either end. Invalid UTF-8 is kept as it is.
std::string_view trim_unicode(std::string_view text);
std::size_t leading_white_space_bytes(std::string_view text);

// Names of fixed-layout records: 1..12 alphanumeric characters, at least one a letter.
std::optional<std::string> validate_name(Bytes bytes);
inline std::optional<std::string> validate_name(std::string_view text) {
  return validate_name(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Names found by scanning: the leading run of alphanumeric characters after
// trimming, cut at a NUL; a single character passes only when it is CJK.
std::optional<std::string> clean_name(std::string_view text);

// The cleaned name of data[pos, pos+len) and the range where it literally stands
// (leading blanks and any cut-off tail excluded).
std::optional<std::pair<std::string, ByteRange>> refine_name_span(Bytes data, std::size_t pos,
                                                                   std::size_t len);

}  // namespace quorrix
