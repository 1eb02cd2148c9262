#pragma once
// Writes packet logs in the raw packet log's line form, for replay tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/stream_builder.hpp"

namespace qxtest {

struct LoggedPacket {
  std::string time;  // as written: integer ms or an ISO date-time
  ByteVec payload;
};

// "TIME|Client:SRC:DST|HEX" without the line end.
std::string packet_log_line(const LoggedPacket& packet, std::uint16_t src_port = 7777, std::uint16_t dst_port = 50123);
// The header lines and one line per packet; `extra_lines` are appended verbatim.
void write_packet_log(const std::filesystem::path& path, const std::vector<LoggedPacket>& packets,
                      const std::vector<std::string>& extra_lines = {});

// Runs a command line, returning its exit code and standard output.
struct CommandResult {
  int exit_code = -1;
  std::string out;
};
CommandResult run_command(const std::string& command_line);

}  // namespace qxtest
