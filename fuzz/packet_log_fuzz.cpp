// Packet-log text through both of its readers (the replay's line reader and the
// share package's parser) and their time and hexadecimal parsers. A payload that
// reads must survive a write in the log's own hexadecimal form and a read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/packet_log.hpp"
#include "base/text.hpp"
#include "pipeline/packet_log_reader.hpp"
#include "share/share_package.hpp"

namespace {

void hex_round_trip(const std::vector<std::uint8_t>& payload) {
  std::string hex;
  quorrix::append_hex(hex, payload, quorrix::HexCase::upper);
  const auto back = quorrix::decode_hex(hex);
  if (!back || *back != payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorrix::read_packet_log(text, [](const quorrix::PacketLogLine& line) {
    if (line.payload) hex_round_trip(*line.payload);
  });
  for (const auto& packet : quorrix::parse_packet_log_text(text)) {
    if (packet.bytes.empty() || packet.label.find('|') != std::string::npos) std::abort();
    hex_round_trip(packet.bytes);
  }
  // The time fields alone, also where no bar follows them.
  const std::string_view first_line = text.substr(0, text.find('\n'));
  (void)quorrix::parse_timestamp_ms(first_line);
  (void)quorrix::parse_rfc3339_ms(first_line);
  (void)quorrix::decode_hex(first_line);
  return 0;
}
