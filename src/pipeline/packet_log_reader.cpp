#include "pipeline/packet_log_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/arith.hpp"
#include "base/name_text.hpp"
#include "base/packet_log.hpp"
#include "base/text.hpp"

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

// Offset in minutes from the text after a '+' or '-'; absent when the hours do not parse.
std::optional<std::int64_t> offset_minutes(std::string_view text) {
  auto fields = split(text, ':');
  auto hours = parse_int(fields[0]);
  if (!hours) return std::nullopt;
  std::int64_t minutes = 0;
  if (fields.size() > 1) minutes = parse_int(fields[1]).value_or(0);
  return wrapping_add(wrapping_mul(*hours, 60), minutes);
}

}  // namespace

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
    millis = digits == 1 ? wrapping_mul(*f, 100) : digits == 2 ? wrapping_mul(*f, 10) : *f;
  }
  std::int64_t s = wrapping_mul(days_from_civil(*year, *month, *day), 86'400);
  s = wrapping_add(s, wrapping_mul(*hour, 3'600));
  s = wrapping_add(s, wrapping_mul(wrapping_add(*minute, offset), 60));
  s = wrapping_add(s, *seconds);
  return wrapping_add(wrapping_mul(s, 1'000), millis);
}

namespace {

// The old, general path: every Unicode white-space character stripped first.
bool decode_hex_stripping(std::string_view text, std::vector<std::uint8_t>& out) {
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
  return parse_hex_into(digits, out);
}

// Line ends are '\n' only; the fields are split on '|'. One instance reads one
// log, whole or in pieces.
class LineFeed {
 public:
  explicit LineFeed(const std::function<void(const PacketLogLine&)>& on_line) : on_line_(on_line) {}

  void take(std::string_view raw) {
    ++number_;
    if (raw.size() > logging::kMaxPacketLogLineBytes) {
      ++stats_.bad_lines;
      return;
    }
    if (number_ == 1) {
      // Byte-order marks lead the text, so only the first line can hold them.
      static constexpr std::string_view kBom = "\xEF\xBB\xBF";
      while (raw.substr(0, kBom.size()) == kBom) raw.remove_prefix(kBom.size());
    }
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    raw = trim_unicode(raw);
    if (raw.empty() || raw.front() == '#') return;
    const std::size_t first = raw.find('|');
    const std::size_t second = first == std::string_view::npos ? first : raw.find('|', first + 1);
    if (second == std::string_view::npos || raw.find('|', second + 1) != std::string_view::npos) {
      ++stats_.bad_lines;
      return;
    }
    line_.line_number = number_;
    line_.time_ms = parse_timestamp_ms(trim_unicode(raw.substr(0, first)));
    if (!line_.payload) line_.payload.emplace();
    if (decode_hex_into(raw.substr(second + 1), *line_.payload)) {
      ++stats_.packets;
      if (!line_.time_ms) ++stats_.bad_times;
    } else {
      line_.payload.reset();
      ++stats_.bad_lines;
    }
    on_line_(line_);
  }

  // Every whole line of `text`; the text after its last '\n' is returned, to
  // be joined to what follows it.
  std::string_view take_lines(std::string_view text) {
    while (true) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) return text;
      take(text.substr(0, end));
      text.remove_prefix(end + 1);
    }
  }

  // A line longer than the writer writes, passed over without being held.
  void skip_overlong() {
    ++number_;
    ++stats_.bad_lines;
  }

  const PacketLogStats& stats() const { return stats_; }

 private:
  const std::function<void(const PacketLogLine&)>& on_line_;
  PacketLogStats stats_;
  PacketLogLine line_;
  std::size_t number_ = 0;
};

constexpr std::size_t kBlockSize = 65536;

// Calls `on_block` with each block of the file in order; the OS's error text
// when it cannot be opened or read. Only a regular file is read: a FIFO or a
// device may never end (/dev/zero) and cannot be read a second time, which
// the check before a replay needs.
Result<void> read_blocks(const std::string& path, const std::function<void(std::string_view)>& on_block) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Err(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Err(std::string("not a regular file"));
  std::vector<char> buf(kBlockSize);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(std::strerror(errno));
    }
    if (n == 0) return {};
    on_block(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace

bool decode_hex_into(std::string_view text, std::vector<std::uint8_t>& out) {
  // Plain hexadecimal, the whole of every logged line, is decoded in one pass;
  // anything else takes the general path from the start.
  return parse_hex_into(text, out) || decode_hex_stripping(text, out);
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (!decode_hex_into(text, out)) return std::nullopt;
  return out;
}

PacketLogStats read_packet_log(std::string_view text, const std::function<void(const PacketLogLine&)>& on_line) {
  LineFeed feed(on_line);
  const std::string_view last = feed.take_lines(text);
  if (!last.empty()) feed.take(last);
  return feed.stats();
}

Result<std::string> read_packet_log_file(const std::string& path) {
  std::string s;
  auto read = read_blocks(path, [&](std::string_view block) { s.append(block); });
  if (!read) return Err(read.error());
  if (!is_valid_utf8(std::string_view(s))) return Err(std::string(kNotUtf8));
  return s;
}

Result<void> check_packet_log_file(const std::string& path) {
  // A sequence cut by a block's end waits for the next block: the cuts fall
  // between whole sequences, so the blocks check as the whole text would.
  std::string pending;
  bool valid = true;
  auto read = read_blocks(path, [&](std::string_view block) {
    if (!valid) return;
    if (pending.empty()) {
      pending.assign(block.substr(utf8_prefix(block, valid)));
      return;
    }
    pending.append(block);
    pending.erase(0, utf8_prefix(pending, valid));
  });
  if (!read) return Err(read.error());
  if (!valid || !is_valid_utf8(std::string_view(pending))) return Err(std::string(kNotUtf8));
  return {};
}

Result<PacketLogStats> read_packet_log_lines(const std::string& path,
                                             const std::function<void(const PacketLogLine&)>& on_line) {
  LineFeed feed(on_line);
  std::string pending;     // the start of a line cut by the end of the block before
  bool overlong = false;   // the line being read is already too long to be a packet
  auto read = read_blocks(path, [&](std::string_view block) {
    if (overlong || !pending.empty()) {
      const std::size_t end = block.find('\n');
      if (end == std::string_view::npos) {
        if (!overlong && pending.size() + block.size() > logging::kMaxPacketLogLineBytes) {
          overlong = true;
          pending.clear();
          pending.shrink_to_fit();
        }
        if (!overlong) pending.append(block);
        return;
      }
      if (overlong) feed.skip_overlong();
      else {
        pending.append(block.substr(0, end));
        feed.take(pending);
      }
      overlong = false;
      pending.clear();
      block.remove_prefix(end + 1);
    }
    pending.assign(feed.take_lines(block));
  });
  if (!read) return Err(read.error());
  if (overlong) feed.skip_overlong();
  else if (!pending.empty()) feed.take(pending);
  return feed.stats();
}

}  // namespace quorrix
