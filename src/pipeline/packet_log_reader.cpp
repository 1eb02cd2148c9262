#include "pipeline/packet_log_reader.hpp"

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "base/name_text.hpp"

namespace quorrix {
namespace {

// A signed decimal integer: optional sign, digits only, within range.
std::optional<std::int64_t> parse_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  // Accumulate as a negative number so that INT64_MIN parses.
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Wrapping arithmetic on signed 64-bit values.
std::int64_t wadd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wmul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Offset in minutes from the text after a '+' or '-'; absent when the hours do not parse.
std::optional<std::int64_t> offset_minutes(std::string_view text) {
  auto fields = split(text, ':');
  auto hours = parse_int(fields[0]);
  if (!hours) return std::nullopt;
  std::int64_t minutes = 0;
  if (fields.size() > 1) minutes = parse_int(fields[1]).value_or(0);
  return wadd(wmul(*hours, 60), minutes);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  if (m < 3) y = wadd(y, -1);
  const std::int64_t era = (y >= 0 ? y : wadd(y, -399)) / 400;
  const std::int64_t yoe = wadd(y, -wmul(era, 400));
  const std::int64_t month_term = wadd(wadd(m < 3 ? 1836 : 0, wmul(153, m)), -457) / 5;
  std::int64_t r = wadd(d, month_term);
  r = wadd(r, wmul(era, 146'097));
  r = wadd(r, wmul(yoe, 365));
  r = wadd(r, yoe / 4 - yoe / 100);
  return wadd(r, -719'469);
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  if (auto whole = parse_int(text)) return whole;
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);

  auto date_fields = split(date, '-');
  if (date_fields.size() != 3) return std::nullopt;
  auto year = parse_int(date_fields[0]);
  auto month = parse_int(date_fields[1]);
  auto day = parse_int(date_fields[2]);
  if (!year || !month || !day) return std::nullopt;

  std::int64_t offset = 0;
  const std::size_t plus = time.rfind('+');
  const std::size_t minus = time.rfind('-');
  const std::size_t sign_at = plus != std::string_view::npos ? plus : minus;
  if (sign_at != std::string_view::npos) {
    if (sign_at >= 7) {
      auto minutes = offset_minutes(time.substr(sign_at + 1));
      if (!minutes) return std::nullopt;
      offset = plus != std::string_view::npos ? -*minutes : *minutes;
      time = time.substr(0, sign_at);
    }
  } else {
    while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  }

  auto time_fields = split(time, ':');
  if (time_fields.size() < 3) return std::nullopt;
  auto hour = parse_int(time_fields[0]);
  auto minute = parse_int(time_fields[1]);
  if (!hour || !minute) return std::nullopt;
  auto second_parts = split(time_fields[2], '.');
  auto seconds = parse_int(second_parts[0]);
  if (!seconds) return std::nullopt;
  std::int64_t millis = 0;
  if (second_parts.size() > 1) {
    std::string_view fraction = second_parts[1];
    const std::size_t digits = fraction.size();
    if (fraction.size() > 3) fraction = fraction.substr(0, 3);
    auto f = parse_int(fraction);
    if (!f) return std::nullopt;
    millis = digits == 1 ? wmul(*f, 100) : digits == 2 ? wmul(*f, 10) : *f;
  }
  std::int64_t s = wmul(days_from_civil(*year, *month, *day), 86'400);
  s = wadd(s, wmul(*hour, 3'600));
  s = wadd(s, wmul(wadd(*minute, offset), 60));
  s = wadd(s, *seconds);
  return wadd(wmul(s, 1'000), millis);
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  // Strip every Unicode white-space character; invalid UTF-8 is left for the digit test to refuse.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lead = leading_white_space_bytes(text.substr(i));
    if (lead > 0) {
      i += lead;
      continue;
    }
    digits.push_back(text[i]);
    ++i;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t k = 0; k < digits.size(); k += 2) {
    const int hi = nibble(digits[k]);
    const int lo = nibble(digits[k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

PacketLogStats read_packet_log(std::string_view text, const std::function<void(const PacketLogLine&)>& on_line) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

  PacketLogStats stats;
  PacketLogLine line;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    raw = trim_unicode(raw);
    if (raw.empty() || raw.front() == '#') continue;
    auto fields = split(raw, '|');
    if (fields.size() != 3) {
      ++stats.bad_lines;
      continue;
    }
    line.line_number = number;
    line.time_ms = parse_timestamp_ms(trim_unicode(fields[0]));
    line.payload = decode_hex(fields[2]);
    if (line.payload) {
      ++stats.packets;
      if (!line.time_ms) ++stats.bad_times;
    } else {
      ++stats.bad_lines;
    }
    on_line(line);
  }
  return stats;
}

Result<std::string> read_packet_log_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Err(std::strerror(errno));
  std::string s;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return Err(std::strerror(err));
  if (!is_valid_utf8(std::string_view(s))) return Err("stream did not contain valid UTF-8");
  return s;
}

}  // namespace quorrix
