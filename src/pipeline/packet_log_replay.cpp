#include "pipeline/packet_log_replay.hpp"

#include "base/clock.hpp"
#include "decode/stream_processor.hpp"
#include "pipeline/packet_log_reader.hpp"

namespace quorrix {

ReplayStats replay_packet_log(std::string_view text, StreamProcessor& processor) {
  ReplayStats out;
  const auto stats = read_packet_log(text, [&](const PacketLogLine& line) {
    if (line.time_ms) {
      out.last_line_ms = line.time_ms;
      processor.time_override = static_cast<std::uint64_t>(*line.time_ms);
      set_clock_override(*line.time_ms);
    }
    if (line.payload) process_chunk(processor, *line.payload);
  });
  out.packets = stats.packets;
  out.bad_lines = stats.bad_lines;
  out.bad_times = stats.bad_times;
  return out;
}

Result<ReplayStats> replay_packet_log_file(const std::filesystem::path& path, StreamProcessor& processor) {
  auto text = read_packet_log_file(path.string());
  if (!text) return Err(text.error());
  return replay_packet_log(*text, processor);
}

}  // namespace quorrix
