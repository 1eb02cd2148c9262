/*
 * Formats packets as text log lines, writes them to a file under a fixed header, and runs a shell
 * command while collecting its standard output.
 */
#include "support/packet_log_writer.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace qxtest {

std::string packet_log_line(const LoggedPacket& packet, std::uint16_t src_port, std::uint16_t dst_port) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = packet.time + "|Client:" + std::to_string(src_port) + ":" + std::to_string(dst_port) + "|";
  for (std::uint8_t b : packet.payload) {
    // High nibble first: byte 0x3A adds "3A", and an empty payload leaves the line ending in "|".
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
  }
  return line;
}

void write_packet_log(const std::filesystem::path& path, const std::vector<LoggedPacket>& packets,
                      const std::vector<std::string>& extra_lines) {
  std::ofstream out(path, std::ios::binary);
  out << "# Packet capture started at 2024-01-02T03:04:05.000+00:00\n# Format: TIMESTAMP|STREAMKEY|HEX_DATA\n\n";
  for (const auto& p : packets) out << packet_log_line(p) << "\n";
  for (const auto& l : extra_lines) out << l << "\n";
}

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  std::FILE* pipe = ::popen(command_line.c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  // Called only after reading to end of file, so the command isn't cut off while still writing. A
  // shell ended by a signal gives -1, as a failed popen does.
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace qxtest
