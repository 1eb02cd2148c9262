// meter-dev list-devices: the capture devices with addresses, one label a line,
// as the settings view offers them.
#include <cstdio>

#include "platform/linux/pcap.hpp"
#include "registry.hpp"

namespace {

int run(const meterdev::Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: meter-dev list-devices\n");
    return 2;
  }
  auto labels = quorrix::list_capture_devices();
  if (!labels) {
    std::fprintf(stderr, "%s\n", labels.error().c_str());
    return 1;
  }
  for (const auto& label : *labels) std::printf("%s\n", label.c_str());
  return 0;
}

meterdev::Registrar reg("list-devices", "", run);

}  // namespace
