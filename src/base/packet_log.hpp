#pragma once
// The raw packet log: one text line per accepted game payload, in files
// "packets_<local time>.txt" of the application data folder. Its readers (the
// packet-file replay and the share package) rely on this exact form:
//   # Packet capture started at <RFC 3339 local time>
//   # Format: TIMESTAMP|STREAMKEY|HEX_DATA
//   <empty line>
//   <RFC 3339 local time>|Client:<source port>:<destination port>|<upper-case hex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/types.hpp"

namespace quorrix::logging {

// A file is closed and a new one started once its lines reach this many bytes.
inline constexpr std::uint64_t kPacketLogRollBytes = 33'554'432;
// Switching the log on keeps this many of the existing files.
inline constexpr std::size_t kPacketLogsKept = 4;
// The largest payload a line holds: an IPv4 packet is at most 65,535 bytes long
// (and the capture's snap length the same). Larger payloads are not logged.
inline constexpr std::size_t kMaxPacketLogPayloadBytes = 65535;
// No data line of the log is longer than this, line feed left out: its time
// (at most 35 characters), stream key and separators fit in the 64 bytes beside
// the hex. Readers count a longer line as bad without holding it.
inline constexpr std::size_t kMaxPacketLogLineBytes = 64 + 2 * kMaxPacketLogPayloadBytes;

struct FileCloser {
  void operator()(std::FILE* f) const;
};

struct PacketLogFile {
  std::unique_ptr<std::FILE, FileCloser> file;  // behind an 8 KiB buffer, header written
  std::filesystem::path path;
};

void set_raw_packet_logging(bool enabled, const std::filesystem::path& folder);
void log_raw_packet(const CapturedPacket& packet);
// The file being written, or nothing while the log is off or has no file.
std::optional<std::filesystem::path> current_packet_log_path();

// Creates the next packet file of `folder` named for the local time now.
Result<PacketLogFile> open_packet_log_file(const std::filesystem::path& folder);
// The same for a given instant (seconds and nanoseconds since 1970).
Result<PacketLogFile> open_packet_log_file_at(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                              std::int64_t nanos);

// Entries of `folder` named "packets_*.txt" (any kind of entry).
std::vector<std::filesystem::path> collect_old_packet_logs(const std::filesystem::path& folder);

// Local time in RFC 3339 form with offset: no fraction when it is zero, else 3, 6
// or 9 digits as needed ("2025-01-15T20:31:07.045+09:00").
std::string format_rfc3339_local(std::int64_t unix_seconds, std::int64_t nanos);
// One data line, with its line feed.
std::string packet_log_line(const CapturedPacket& packet);

}  // namespace quorrix::logging
