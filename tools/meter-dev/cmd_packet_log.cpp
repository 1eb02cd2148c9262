// meter-dev packet-log --dir D --count N: switches the raw packet log on in D,
// writes N synthetic server-to-client payloads and switches it off again.
#include <cstdio>
#include <string>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/packet_log.hpp"
#include "registry.hpp"

namespace {

// One frame per payload: length 7 (body + 4), an opcode no decoder knows, the index.
quorrix::CapturedPacket synthetic_packet(int i) {
  quorrix::CapturedPacket p;
  p.payload = {0x07, 0xFE, 0x7F, static_cast<std::uint8_t>(i & 0xFF)};
  p.device = "meter-dev";
  p.src_ip = "10.0.0.1";
  p.dst_ip = "10.0.0.2";
  p.timestamp_ms = static_cast<std::uint64_t>(quorrix::now_ms() + i);
  p.src_port = 7777;
  p.dst_port = 54000;
  return p;
}

int run(meterdev::Args args) {
  std::string dir;
  std::string count_text;
  if (!meterdev::take_option(args, "--dir", dir) || !meterdev::take_option(args, "--count", count_text) ||
      !args.empty()) {
    std::fprintf(stderr, "usage: meter-dev packet-log --dir D --count N\n");
    return 2;
  }
  int count = 0;
  try {
    count = std::stoi(count_text);
  } catch (const std::exception&) {
    count = -1;
  }
  if (count < 0) {
    std::fprintf(stderr, "meter-dev: --count needs a whole number, not %s\n", count_text.c_str());
    return 2;
  }
  if (auto made = quorrix::create_private_dirs(dir); !made) {
    std::fprintf(stderr, "meter-dev: %s\n", made.error().c_str());
    return 1;
  }
  quorrix::logging::set_raw_packet_logging(true, dir);
  auto path = quorrix::logging::current_packet_log_path();
  if (!path) {
    quorrix::logging::set_raw_packet_logging(false, dir);
    return 1;
  }
  for (int i = 0; i < count; ++i) quorrix::logging::log_raw_packet(synthetic_packet(i));
  quorrix::logging::set_raw_packet_logging(false, dir);
  std::printf("%s\n", path->c_str());
  return 0;
}

meterdev::Registrar reg("packet-log", "--dir D --count N", [](const meterdev::Args& a) { return run(a); });

}  // namespace
