/*
 * Judges and cuts out character names by walking UTF-8 one code point at a time with ICU and
 * classifying each one. validate_name accepts or rejects a whole field, while clean_name trims and
 * keeps the leading usable run; refine_name_span builds on clean_name and also reports where the
 * name stands in the data. The functions keep no state. Since ICU's macros index with 32-bit
 * integers, most entry points first check the length with fits_int32.
 */
#include "base/name_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorrix {
namespace {

// Decodes the next code point; negative at malformed input (surrogates and
// overlong forms included, as ICU's well-formedness check rejects them).
inline UChar32 next_char(const std::uint8_t* s, std::int32_t& i, std::int32_t n) {
  UChar32 c;
  U8_NEXT(s, i, n, c);
  return c;
}

inline const std::uint8_t* as_bytes(std::string_view t) {
  return reinterpret_cast<const std::uint8_t*>(t.data());
}

bool fits_int32(std::size_t n) { return n <= static_cast<std::size_t>(INT32_MAX); }

}  // namespace

// Empty input is valid; input too long for a 32-bit index is reported as invalid without being
// read.
bool is_valid_utf8(Bytes bytes) {
  if (!fits_int32(bytes.size())) return false;
  const auto n = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < n;) {
    if (next_char(bytes.data(), i, n) < 0) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) { return is_valid_utf8(Bytes(as_bytes(text), text.size())); }

bool is_cjk_name_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2A6DF);
}

bool is_name_alpha(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // U+00AA is the first alphabetic character above ASCII, so anything lower needs no property
  // lookup.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_name_alnum(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (is_name_alpha(c)) return true;
  // U+00B2 is the first numeric character above ASCII; it passes as U_OTHER_NUMBER.
  if (c < 0xB2) return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Counts bytes, not characters: a space and then U+3000 give 1 + 3 = 4. Malformed input ends the
// run, and oversized text gives 0.
std::size_t leading_white_space_bytes(std::string_view text) {
  if (!fits_int32(text.size())) return 0;
  const auto* s = as_bytes(text);
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t i = begin;
    UChar32 c = next_char(s, i, n);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    begin = i;
  }
  return static_cast<std::size_t>(begin);
}

std::string_view trim_unicode(std::string_view text) {
  const std::size_t lead = leading_white_space_bytes(text);
  // All-blank text becomes empty here, and oversized text, whose lead is 0, comes back unchanged.
  if (lead == text.size() || !fits_int32(text.size())) return text.substr(lead);
  const auto* s = as_bytes(text);
  const auto begin = static_cast<std::int32_t>(lead);
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c;
    // Steps back over one whole character, no further than begin; end moves only once that
    // character proved to be white space.
    U8_PREV(s, begin, i, c);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return text.substr(lead, static_cast<std::size_t>(end - begin));
}

std::optional<std::string> validate_name(Bytes bytes) {
  if (bytes.empty() || !fits_int32(bytes.size())) return std::nullopt;
  const auto n = static_cast<std::int32_t>(bytes.size());
  int chars = 0;
  bool any_alpha = false;
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = next_char(bytes.data(), i, n);
    if (c < 0) return std::nullopt;
    // Counts characters, not bytes: twelve Hangul syllables pass with 36 bytes, a thirteenth
    // character fails.
    if (++chars > 12) return std::nullopt;
    const auto ch = static_cast<char32_t>(c);
    if (!is_name_alnum(ch)) return std::nullopt;
    any_alpha = any_alpha || is_name_alpha(ch);
  }
  if (!any_alpha) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Stops at the first unsuitable character and keeps what came before, so "Abc#1" gives "Abc". "77"
// fails for want of a letter, "A" for being a single character that is not CJK. Unlike
// validate_name it sets no upper limit on length.
std::optional<std::string> clean_name(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  text = trim_unicode(text);
  if (text.empty() || !fits_int32(text.size())) return std::nullopt;
  const auto* s = as_bytes(text);
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t copied_end = 0;
  int copied = 0;
  bool any_alpha = false;
  bool any_cjk = false;
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = next_char(s, i, n);
    if (c < 0) break;
    const auto ch = static_cast<char32_t>(c);
    if (ch == 0xFFFD || ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || !is_name_alnum(ch)) break;
    any_alpha = any_alpha || is_name_alpha(ch);
    any_cjk = any_cjk || is_cjk_name_char(ch);
    ++copied;
    // The byte offset just after the last accepted character, so the final cut never splits one.
    copied_end = i;
  }
  if (copied == 0 || !any_alpha) return std::nullopt;
  if (copied == 1 && !any_cjk) return std::nullopt;
  return std::string(text.substr(0, static_cast<std::size_t>(copied_end)));
}

// With pos 10 and the eight bytes "  Abc#xy", lead is 2 and the result is "Abc" with range 12 to
// 15. The whole span must be valid UTF-8, even the part after a NUL or after the name.
std::optional<std::pair<std::string, ByteRange>> refine_name_span(Bytes data, std::size_t pos,
                                                                   std::size_t len) {
  if (!has_bytes(data, pos, len)) return std::nullopt;
  const Bytes raw = data.subspan(pos, len);
  if (!is_valid_utf8(raw)) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  auto name = clean_name(text);
  if (!name) return std::nullopt;
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  // Only leading blanks are skipped; the cleaned name must then stand there verbatim.
  const std::size_t lead = leading_white_space_bytes(text);
  const std::size_t start = pos + lead;
  if (!has_bytes(data, start, name->size())) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(data.data() + start), name->size()) != *name) {
    return std::nullopt;
  }
  // std::move is only a cast here; the size is read before the pair's constructor takes the
  // string.
  return std::pair{std::move(*name), ByteRange{start, start + name->size()}};
}

bool has_cjk_name_char(std::string_view text) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0 && is_cjk_name_char(static_cast<char32_t>(c))) return true;
  }
  return false;
}

}  // namespace quorrix
