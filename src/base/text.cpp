// Text helpers shared by every layer.
#include "base/text.hpp"
#include "base/log_text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/arith.hpp"

namespace quorrix {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters, char separator) {
  // With a separator, zero bytes would make the resize below ask for one character less than out
  // holds.
  if (bytes.empty()) return;
  const char* digits = letters == HexCase::upper ? kUpperHex : kLowerHex;
  const std::size_t per_byte = separator == '\0' ? 2 : 3;
  const std::size_t start = out.size();
  // The first byte has no separator before it, so three bytes take 6 characters without one and 3
  // * 3 - 1 = 8 with one.
  out.resize(start + bytes.size() * per_byte - (per_byte - 2));
  char* w = out.data() + start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && separator != '\0') *w++ = separator;
    *w++ = digits[bytes[i] >> 4];
    *w++ = digits[bytes[i] & 0x0F];
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

namespace {

// Value of each byte as a hexadecimal digit, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kNibble = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::int8_t>(10 + c);
    t['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return t;
}();

}  // namespace

// The cast matters where char is signed: a byte from 0x80 up would index below the table.
int hex_digit_value(char c) { return kNibble[static_cast<unsigned char>(c)]; }

bool parse_hex_into(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  // One pass over the digit pairs: a replay decodes every line of its log here.
  out.resize(text.size() / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t k = 0; k < out.size(); ++k) {
    const int hi = kNibble[s[2 * k]];
    const int lo = kNibble[s[2 * k + 1]];
    // -1 has every bit set, so one bad digit makes the OR negative. The good pair 4a gives 4 << 4
    // | 10 = 0x4A.
    if ((hi | lo) < 0) return false;
    out[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (!parse_hex_into(text, out)) return std::nullopt;
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // One U+FFFD for each byte of a malformed sequence.
      std::size_t start = i;
      // next_utf8 moves i past the sequence, good or bad. E2 82 at the end of the text gives two
      // U+FFFD here but one in lossy_utf8.
      if (next_utf8(s, i) >= 0) out.append(s.substr(start, i - start));
      else for (; start < i; ++start) out.append("\xEF\xBF\xBD");
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        // Control characters without a short escape take the four-digit form, 0x1F ending in 001f.
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kLowerHex[c >> 4]);
          out.push_back(kLowerHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::int32_t next_utf8(std::string_view s, std::size_t& i) {
  // ICU indexes with int32_t: a longer text is looked at in windows of 2^30
  // bytes, more than any sequence needs.
  const std::size_t window = std::min<std::size_t>(s.size() - i, std::size_t{1} << 30);
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + i);
  std::int32_t k = 0;
  UChar32 c;
  // The caller must keep i below s.size(), since the macro reads the first byte without checking
  // the window.
  U8_NEXT(p, k, static_cast<std::int32_t>(window), c);
  i += static_cast<std::size_t>(k);
  return c < 0 ? -1 : c;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (next_utf8(s, i) < 0) out += "\xEF\xBF\xBD";
    else out.append(s, start, i - start);
  }
  return out;
}

std::size_t utf8_prefix(std::string_view s, bool& complete) {
  complete = true;
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII, all of a logged packet line, eight bytes at a time.
    std::uint64_t word;
    // The mask tests the top bit of each of the eight bytes, so byte order does not matter; memcpy
    // allows any alignment.
    while (s.size() - i >= sizeof word && (std::memcpy(&word, s.data() + i, sizeof word), !(word & 0x8080'8080'8080'8080u))) {
      i += sizeof word;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (next_utf8(s, i) >= 0) continue;
    // A malformed sequence that runs to the end may only be cut short.
    if (i == s.size() && s.size() - start < 4) {
      const auto lead = static_cast<unsigned char>(s[start]);
      // E2 82 at the end needs 3 bytes and has 2, so start is returned with complete still true; a
      // lone 82 cannot lead a sequence and counts as malformed.
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (lead >= 0xC2 && lead <= 0xF4 && s.size() - start < length) return start;
    }
    complete = false;
    return start;
  }
  return s.size();
}

namespace {

bool escaped_in_quotes(UChar32 c) {
  // The plain space shares its category with U+00A0 and others that are escaped.
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// b must be positive. C++ division rounds toward zero, so -1 / 12 is 0 and the negative remainder
// takes it to -1; floor_mod gives 11 for the same pair.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return (a % b + b) % b; }

}  // namespace

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const std::int32_t c = next_utf8(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      // One escape per malformed sequence. A well-formed U+FFFD in the text goes through the
      // default case unescaped, so the two stay apart.
      case -1: out += "\\u{fffd}"; break;
      default:
        if (escaped_in_quotes(c)) out += fmt::format("\\u{{{:x}}}", c);
        else out.append(s.substr(start, i - start));
    }
  }
  return out + "\"";
}

std::string log_quoted(std::string_view s) {
  if (s.size() <= kMaxLoggedTextBytes) return quote_text(s);
  std::size_t cut = 0;
  // cut ends as the last sequence start at or below the limit, so no character is split: a 3-byte
  // one starting one byte before the limit is left out whole. The text is longer than the limit,
  // so next_utf8 has a byte to read each time.
  for (std::size_t i = 0; i <= kMaxLoggedTextBytes;) {
    cut = i;
    next_utf8(s, i);
  }
  std::string out = quote_text(s.substr(0, cut));
  // The last position is the closing quote, so the ellipsis lands inside the quotes.
  out.insert(out.size() - 1, "\u2026");
  return fmt::format("{} ({} bytes)", out, s.size());
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The calendar repeats every 400 years (146,097 days), so any year is one of
  // 2000..2399 plus whole cycles, which std::chrono's range holds.
  const std::int64_t month0 = wrapping_add(month, std::int64_t{-1});
  // Month 14 of 2023 has month0 13 and becomes month 2 of 2024; month 0 has month0 -1 and becomes
  // December of the year before.
  year = wrapping_add(year, floor_div(month0, 12));
  const auto m = static_cast<unsigned>(floor_mod(month0, 12) + 1);
  const auto in_cycle = static_cast<int>(floor_mod(year, 400));
  const std::int64_t cycles = floor_div(year, 400);
  const std::chrono::sys_days first{std::chrono::year{2000 + in_cycle} / std::chrono::month{m} / 1};
  const std::int64_t days = first.time_since_epoch().count();
  // The year 2000 begins cycle 5, hence the -5. For 1970-01-01, in_cycle is 370 and cycles is 4:
  // the 146,097 days to 2370-01-01 less one cycle give 0. The day is added last, so day 0 is the
  // last day of the month before.
  return wrapping_add(wrapping_add(days, wrapping_mul(wrapping_add(cycles, std::int64_t{-5}), 146'097)), wrapping_add(day, std::int64_t{-1}));
}

}  // namespace quorrix
