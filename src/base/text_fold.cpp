/*
 * Decodes UTF-8 into ICU's UTF-16 strings, trims or lower-cases there and encodes the result
 * again. Malformed input therefore comes back as U+FFFD, even where nothing was trimmed.
 */
#include "base/text_fold.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorrix {
namespace {

icu::UnicodeString trimmed(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  int32_t begin = 0;
  int32_t end = s.length();
  while (begin < end) {
    UChar32 c = s.char32At(begin);
    if (!u_isUWhiteSpace(c)) break;
    begin += U16_LENGTH(c);
  }
  while (end > begin) {
    // Steps back a whole code point, so a surrogate pair is not split.
    int32_t last = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(last))) break;
    end = last;
  }
  return icu::UnicodeString(s, begin, end - begin);
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string trim_unicode_space(std::string_view utf8) { return to_utf8(trimmed(utf8)); }

std::string lower_unicode(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string trimmed_lower(std::string_view utf8) {
  icu::UnicodeString s = trimmed(utf8);
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

}  // namespace quorrix
