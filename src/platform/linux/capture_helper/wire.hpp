#pragma once
// What the meter and its capture helper say to each other. The meter writes
// command lines on the helper's standard input; the helper writes records on
// its standard output: each a 32-bit length, then a kind byte and its fields
// (little-endian). The helper runs with the capture capability, so every
// command it takes is checked whole and names nothing it could open: it lists
// and opens the devices itself and builds the kernel filter from the port.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/types.hpp"
#include "pipeline/capture_drops.hpp"

namespace quorrix::capture_helper {

// ---- Commands, meter to helper: one line each.
//   start                 capture on every device with addresses
//   lock WORD [DEVICE]    the meter's lock word (0: no lock) and the device it is on
//   manual [DEVICE]       the device the player chose, or none
//   stop                  end capture and exit (so does the end of input)
struct Start {};
struct Lock {
  std::uint64_t word = 0;
  std::optional<std::string> device;
};
struct Manual {
  std::optional<std::string> device;
};
struct Stop {};
using Command = std::variant<Start, Lock, Manual, Stop>;

// The longest command line, its newline left out; a device label is shorter.
inline constexpr std::size_t kMaxCommandBytes = 300;
inline constexpr std::size_t kMaxLabelBytes = 256;

std::string command_line(const Command& command);
// A line without its newline; anything but the forms above is refused.
Result<Command> parse_command(std::string_view line);

// ---- Records, helper to meter.
// A device the helper captures on, sent before its first packet.
struct Device {
  std::string label;
  bool loopback = false;
};
// A device's lost packets since it was opened (totals).
struct Drops {
  std::string label;
  CaptureDrops totals;
};
// Packets left out before the lock since the last such record.
struct Skipped {
  std::string label;
  SkippedPackets skipped;
};
using Record = std::variant<CapturedPacket, Device, Drops, Skipped>;

// A packet's payload is at most one IPv4 datagram; a record longer than this is refused.
inline constexpr std::size_t kMaxRecordBytes = 70 * 1024;

void append_record(std::vector<std::uint8_t>& out, const Record& record);

// Reads the whole records at the front of `bytes` into `out`, leaving a
// partial one at the end; answers how many bytes it read. An error when the
// bytes are no records (the helper is then not listened to any more).
Result<std::size_t> read_records(std::span<const std::uint8_t> bytes, std::vector<Record>& out);

// Writes all of `bytes` to `fd`; false once the other end is gone (a socket
// then raises no SIGPIPE).
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace quorrix::capture_helper
