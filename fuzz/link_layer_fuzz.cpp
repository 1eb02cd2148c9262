// Captured frames of every link type the capture knows (and a few it does not)
// through the decapsulation: no read may leave the captured bytes, a
// segment's payload is always a part of them, and one without payload is a
// close or a client's first SYN.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "decode/link_layer.hpp"

namespace {
constexpr int kLinkTypes[] = {quorrix::linktype::kNull,  quorrix::linktype::kEthernet, quorrix::linktype::kRaw12,
                              quorrix::linktype::kRaw14, quorrix::linktype::kRaw,      quorrix::linktype::kLinuxSll,
                              quorrix::linktype::kIpv4,  quorrix::linktype::kLinuxSll2, 0x7fff};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int link_type = kLinkTypes[data[0] % std::size(kLinkTypes)];
  const std::span<const std::uint8_t> frame(data + 1, size - 1);
  if (auto offset = quorrix::ipv4_offset(frame, link_type); offset && *offset > frame.size()) std::abort();
  const auto packet = quorrix::parse_tcp_packet(frame, link_type, "fuzz");
  if (!packet) return 0;
  if (packet->payload.size() > frame.size()) std::abort();
  // A segment without payload is passed on only as a close or as a client's first SYN.
  const auto view = quorrix::view_tcp_packet(frame, link_type);
  if (!view || view->closes != packet->closes) std::abort();
  if (packet->payload.empty() && !packet->closes && !view->opens) std::abort();
  return 0;
}
