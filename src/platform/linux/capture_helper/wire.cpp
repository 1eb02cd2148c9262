/*
 * Turns commands into text lines and records into length-prefixed bytes, and reads both back
 * strictly. command_line pairs with parse_command and append_record with read_records; the order
 * and width of the fields must match within a pair, since the bytes carry no field names. Input
 * that breaks a rule gives an error, while a record cut short at the end is left for a later call.
 * write_all puts the resulting bytes on a descriptor.
 */
#include "platform/linux/capture_helper/wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/byte_reader.hpp"

namespace quorrix::capture_helper {
namespace {

enum Kind : std::uint8_t { kPacket = 1, kDevice = 2, kDrops = 3, kSkipped = 4 };
// Bits that may be combined: a closing packet with a device label has flags 3. read_record refuses
// bits above these four.
enum PacketFlags : std::uint8_t { kCloses = 1, kHasDevice = 2, kHasSrcIp = 4, kHasDstIp = 8 };

// Printable text of a label: no control byte (a newline would end the command),
// and no blank at either end (the meter trims a device's label: such a one is
// none of its devices, and its blanks would make the line ambiguous).
bool is_label(std::string_view text) {
  if (text.empty() || text.size() > kMaxLabelBytes || text.front() == ' ' || text.back() == ' ') return false;
  // unsigned char matters: bytes from 0x80 up, as in UTF-8 text, would be negative as a signed
  // char and count as control bytes.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The rest of a command after its word: none, or one blank and a label.
Result<std::optional<std::string>> optional_label(std::string_view rest) {
  if (rest.empty()) return std::optional<std::string>{};
  // " eth0" gives eth0; a lone blank or two blanks before the name are errors, as is_label then
  // sees empty text or a leading blank.
  if (rest.front() != ' ' || !is_label(rest.substr(1))) return Err(std::string("a device label is not valid"));
  return std::optional<std::string>(std::string(rest.substr(1)));
}

void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
  // Cuts longer text to the limit, since read_text refuses a greater length and the whole record
  // would be lost with it.
  const std::size_t n = std::min(text.size(), kMaxLabelBytes);
  append_le(out, n, 2);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<std::string> read_text(StreamReader& in) {
  const auto n = in.u16_le();
  if (!n || *n > kMaxLabelBytes) return std::nullopt;
  const auto bytes = in.bytes(*n);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

struct Appender {
  std::vector<std::uint8_t>& out;
  void operator()(const CapturedPacket& p) const {
    out.push_back(kPacket);
    append_le(out, p.timestamp_ms, 8);
    append_le(out, p.seq, 4);
    append_le(out, p.ack, 4);
    append_le(out, p.src_port, 2);
    append_le(out, p.dst_port, 2);
    out.push_back(static_cast<std::uint8_t>((p.closes ? kCloses : 0) | (p.device ? kHasDevice : 0) |
                                            (p.src_ip ? kHasSrcIp : 0) | (p.dst_ip ? kHasDstIp : 0)));
    // Absent texts take no bytes; the flags just written tell the reader which ones follow, in
    // this order.
    for (const auto* text : {&p.device, &p.src_ip, &p.dst_ip})
      if (*text) append_text(out, **text);
    append_le(out, p.payload.size(), 4);
    out.insert(out.end(), p.payload.begin(), p.payload.end());
  }
  void operator()(const Device& d) const {
    out.push_back(kDevice);
    append_text(out, d.label);
    out.push_back(d.loopback ? 1 : 0);
  }
  void operator()(const Drops& d) const {
    out.push_back(kDrops);
    append_text(out, d.label);
    append_le(out, d.totals.kernel, 8);
    append_le(out, d.totals.channel, 8);
  }
  void operator()(const Skipped& s) const {
    out.push_back(kSkipped);
    append_text(out, s.label);
    append_le(out, s.skipped.packets, 8);
    append_le(out, s.skipped.marker_packets, 8);
  }
};

std::optional<Record> read_record(StreamReader in) {
  const auto kind = in.u8();
  if (!kind) return std::nullopt;
  std::optional<Record> record;
  switch (*kind) {
    case kPacket: {
      CapturedPacket p;
      const auto t = in.u64_le();
      const auto seq = in.u32_le();
      const auto ack = in.u32_le();
      const auto src = in.u16_le();
      const auto dst = in.u16_le();
      const auto flags = in.u8();
      if (!t || !seq || !ack || !src || !dst || !flags || (*flags & ~0x0F) != 0) return std::nullopt;
      p.timestamp_ms = *t;
      p.seq = *seq;
      p.ack = *ack;
      p.src_port = *src;
      p.dst_port = *dst;
      p.closes = (*flags & kCloses) != 0;
      for (auto [flag, text] : {std::pair{kHasDevice, &p.device}, {kHasSrcIp, &p.src_ip}, {kHasDstIp, &p.dst_ip}}) {
        if ((*flags & flag) == 0) continue;
        *text = read_text(in);
        if (!*text) return std::nullopt;
      }
      const auto n = in.u32_le();
      // The payload is the last field, so its length must be exactly what is left. That is also
      // why the bytes read next are used without a check.
      if (!n || *n != in.remaining()) return std::nullopt;
      const auto payload = in.bytes(*n);
      p.payload.assign(payload->begin(), payload->end());
      record = std::move(p);
      break;
    }
    case kDevice: {
      auto label = read_text(in);
      const auto loopback = in.u8();
      if (!label || !loopback || *loopback > 1) return std::nullopt;
      record = Device{std::move(*label), *loopback == 1};
      break;
    }
    case kDrops:
    case kSkipped: {
      auto label = read_text(in);
      const auto a = in.u64_le();
      const auto b = in.u64_le();
      if (!label || !a || !b) return std::nullopt;
      if (*kind == kDrops) record = Drops{std::move(*label), {*a, *b}};
      else record = Skipped{std::move(*label), {*a, *b}};
      break;
    }
    default:
      return std::nullopt;
  }
  // Bytes left over after the last field mean that the two sides disagree on the layout, so the
  // record is refused.
  if (!in.at_end()) return std::nullopt;
  return record;
}

}  // namespace

std::string command_line(const Command& command) {
  struct Line {
    std::string operator()(const Start&) const { return "start"; }
    std::string operator()(const Stop&) const { return "stop"; }
    std::string operator()(const Lock& l) const {
      // A label the reader would refuse is left out, so that the word still arrives: 7 on "eth0"
      // gives "lock 7 eth0", 7 on " eth0" just "lock 7".
      return l.device && is_label(*l.device) ? fmt::format("lock {} {}", l.word, *l.device) : fmt::format("lock {}", l.word);
    }
    std::string operator()(const Manual& m) const {
      return m.device && is_label(*m.device) ? "manual " + *m.device : std::string("manual");
    }
  };
  return std::visit(Line{}, command);
}

Result<Command> parse_command(std::string_view line) {
  if (line.size() > kMaxCommandBytes) return Err(std::string("a command is too long"));
  const std::string_view word = line.substr(0, line.find(' '));
  const std::string_view rest = line.substr(word.size());
  if (word == "start" && rest.empty()) return Command{Start{}};
  if (word == "stop" && rest.empty()) return Command{Stop{}};
  if (word == "manual") return Command{Manual{QX_TRY(optional_label(rest))}};
  if (word == "lock" && rest.size() > 1 && rest.front() == ' ') {
    // For "lock 7 eth0", args is "7 eth0" and number is "7"; " eth0" then goes to optional_label
    // with its blank.
    const std::string_view args = rest.substr(1);
    const std::string_view number = args.substr(0, args.find(' '));
    std::uint64_t value = 0;
    // A value past 64 bits sets ec, and for "7x" end stops before the x; both are refused below.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits only: from_chars takes no sign or blank, and "0" is the only number with a leading zero.
    if (ec != std::errc() || end != number.data() + number.size() || number.empty() ||
        (number.size() > 1 && number.front() == '0'))
      return Err(std::string("a lock word is not a number"));
    return Command{Lock{value, QX_TRY(optional_label(args.substr(number.size())))}};
  }
  return Err(fmt::format("unknown command ({} bytes)", line.size()));
}

void append_record(std::vector<std::uint8_t>& out, const Record& record) {
  // Four bytes are held for the length and filled in once it is known; it does not count itself. A
  // Device labelled eth0 has 1 + 2 + 4 + 1 = 8 bytes after them, 12 in all. An index, because out
  // may move as it grows.
  const std::size_t at = out.size();
  append_le(out, 0, 4);
  std::visit(Appender{out}, record);
  store_le(out, at, out.size() - at - 4, 4);
}

Result<std::size_t> read_records(std::span<const std::uint8_t> bytes, std::vector<Record>& out) {
  std::size_t pos = 0;
  while (bytes.size() - pos >= 4) {
    std::size_t at = pos;
    const std::uint32_t length = *read_u32_le(bytes, at);
    // Checked before the rest is waited for: a caller with a bounded buffer could never gather an
    // oversized record.
    if (length == 0 || length > kMaxRecordBytes) return Err(fmt::format("a record of {} bytes", length));
    // A partial record; pos still marks its start. Of 30 bytes with two 12-byte records and 6
    // bytes more, 24 are reported as read.
    if (bytes.size() - pos - 4 < length) break;
    auto record = read_record(StreamReader(bytes.subspan(pos + 4, length)));
    if (!record) return Err(std::string("a record that does not read"));
    out.push_back(std::move(*record));
    pos += 4 + length;
  }
  return pos;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  bool socket = true;
  while (done < bytes.size()) {
    ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL) : -1;
    // send does not work on a pipe; from here on write is used, beginning in this same pass with
    // the same bytes.
    if (n < 0 && errno == ENOTSOCK) socket = false;
    if (!socket) n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // One call may take just part of the bytes, so the loop goes on from done. Empty input returns
    // true without touching fd.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quorrix::capture_helper
