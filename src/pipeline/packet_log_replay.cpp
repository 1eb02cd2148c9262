/*
 * Replays a packet log into a stream processor, from memory or from a file. The log reader drives
 * it, calling the feeder for each parsed line, and its totals are copied out when reading ends.
 */
#include "pipeline/packet_log_replay.hpp"

#include <functional>

#include "base/clock.hpp"
#include "decode/stream_processor.hpp"
#include "pipeline/packet_log_reader.hpp"

namespace quorrix {
namespace {

// Each line's time set before its payload is fed.
std::function<void(const PacketLogLine&)> feeder(StreamProcessor& processor, ReplayStats& out) {
  return [&processor, &out](const PacketLogLine& line) {
    // A line without a readable time is fed under the last time set, since both overrides stay in
    // place.
    if (line.time_ms) {
      out.last_line_ms = line.time_ms;
      processor.time_override = static_cast<std::uint64_t>(*line.time_ms);
      set_clock_override(*line.time_ms);
    }
    if (line.payload) process_chunk(processor, *line.payload);
  };
}

void add_counts(ReplayStats& out, const PacketLogStats& stats) {
  out.packets = stats.packets;
  out.bad_lines = stats.bad_lines;
  out.bad_times = stats.bad_times;
}

}  // namespace

ReplayStats replay_packet_log(std::string_view text, StreamProcessor& processor) {
  ReplayStats out;
  add_counts(out, read_packet_log(text, feeder(processor, out)));
  return out;
}

Result<ReplayStats> replay_checked_packet_log_file(const std::filesystem::path& path, StreamProcessor& processor) {
  ReplayStats out;
  auto stats = read_packet_log_lines(path.string(), feeder(processor, out));
  // Packets read before the error have already reached the processor.
  if (!stats) return Err(stats.error());
  add_counts(out, *stats);
  return out;
}

Result<ReplayStats> replay_packet_log_file(const std::filesystem::path& path, StreamProcessor& processor) {
  // The whole file is checked before the first packet is fed, so invalid UTF-8 leaves the
  // processor untouched.
  QX_TRY_VOID(check_packet_log_file(path.string()));
  return replay_checked_packet_log_file(path, processor);
}

}  // namespace quorrix
