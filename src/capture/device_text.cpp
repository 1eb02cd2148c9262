/*
 * Trims Unicode white space from UTF-8 device strings, then uses that trim for a form in which
 * blank text counts as no device and for a comparison that ignores ASCII case.
 */
#include "capture/device_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorrix {

std::string trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // Malformed UTF-8 gives a negative code point, which stops the trim, so broken bytes stay in
    // the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::optional<std::string> normalized_device(std::optional<std::string_view> device) {
  if (!device) return std::nullopt;
  std::string trimmed = trim_unicode_space(*device);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool eq_trimmed_ignore_case(std::string_view expected, const std::optional<std::string>& device) {
  if (!device) return false;
  const std::string trimmed = trim_unicode_space(*device);
  if (trimmed.empty() || trimmed.size() != expected.size()) return false;
  // Sizes are byte counts and folding touches A to Z alone, so other letters must match byte for
  // byte. `expected` is not trimmed: with a space at either end it matches nothing.
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(trimmed[i]) != fold(expected[i])) return false;
  }
  return true;
}

}  // namespace quorrix
