// meter-dev locate-names HEX: the byte ranges of the names in one frame, as JSON
// pairs [[start, end], ...].
#include <cstdio>
#include <string>

#include "decode/messages/name_records.hpp"
#include "pipeline/packet_log_reader.hpp"
#include "registry.hpp"

namespace {

int run(const meterdev::Args& args) {
  std::string hex;
  for (const auto& a : args) hex += a;
  auto bytes = quorrix::decode_hex(hex);
  if (args.empty() || !bytes) {
    std::fprintf(stderr, "locate-names: give one frame as hexadecimal digits\n");
    return 2;
  }
  std::string out = "[";
  for (const auto& r : quorrix::locate_name_fields(quorrix::Bytes(bytes->data(), bytes->size()))) {
    if (out.size() > 1) out += ",";
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "[" + to_string(...).
    out += '[';
    out += std::to_string(r.start);
    out += ',';
    out += std::to_string(r.end);
    out += ']';
  }
  std::printf("%s]\n", out.c_str());
  return 0;
}

meterdev::Registrar reg("locate-names", "HEX", run);

}  // namespace
