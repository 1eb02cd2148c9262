// One direction's segments through the orderer as a network delivers them
// (late, twice, retransmitted across several, after pauses), anywhere in the
// sequence space and so across the 2^32 wrap: every genuine byte comes out once,
// in order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "genuine_stream.hpp"
#include "pipeline/stream_sequence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Near the wrap more often than not.
  const auto first = in.ConsumeBool() ? 0u - in.ConsumeIntegralInRange<std::uint32_t>(0, 4096)
                                      : in.ConsumeIntegral<std::uint32_t>();
  const std::vector<std::uint8_t> stream = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 4096));
  const auto sent = qxfuzz::deliveries(in, stream.size(), 0);

  quorrix::StreamSequence sequence;
  qxfuzz::GenuineOracle oracle(stream, first);
  for (const auto& d : sent) {
    const auto seq = static_cast<std::uint32_t>(first + d.offset);
    oracle.delivered(d);
    for (const auto& p : sequence.take(seq, std::span(stream).subspan(d.offset, d.length), d.at_ms))
      oracle.piece(p.seq, p.bytes, p.gap);
  }
  oracle.finish();
  return 0;
}
