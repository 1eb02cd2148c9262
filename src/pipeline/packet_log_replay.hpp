#pragma once
// Feeds a raw packet log back through a decoder, one line at a time, each at
// the time the line carries.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace quorrix {

class StreamProcessor;

struct ReplayStats {
  std::size_t packets = 0;                   // lines whose payload was fed
  std::size_t bad_lines = 0;                 // wrong field count or bad hexadecimal
  std::size_t bad_times = 0;                 // fed, but without a readable time
  std::optional<std::int64_t> last_line_ms;  // time of the last line that had one
};

// Each data line alone through process_chunk; a line's time becomes the
// processor's time override and the calling thread's clock override. The clock
// override stays at the last line's time, so the caller reads the state as of
// the log's end; the caller clears it.
ReplayStats replay_packet_log(std::string_view text, StreamProcessor& processor);

// The file checked as read_packet_log_file checks it, then read in blocks and
// fed as above; memory does not grow with the file. The error is the reading's
// own text; the caller words the failure.
Result<ReplayStats> replay_packet_log_file(const std::filesystem::path& path, StreamProcessor& processor);
// The same for a file that check_packet_log_file has passed.
Result<ReplayStats> replay_checked_packet_log_file(const std::filesystem::path& path, StreamProcessor& processor);

}  // namespace quorrix
