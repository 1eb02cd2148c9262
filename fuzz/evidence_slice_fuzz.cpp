// Client payloads through the evidence-slice builder with the name blinder and
// the game's name-field locator, then the slice's byte form.
// Input: [names: count u8, then per name a length u8 and its bytes]
//        then repeated [time step u16][label u8][length u16][payload bytes].
// Streams are cut from the same bytes, so frames split across payloads, bundles
// and bad lengths all occur.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "share/evidence_slice.hpp"
#include "share/evidence_slice_builder.hpp"
#include "share/name_blinder.hpp"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool has(std::size_t n) const { return size - pos >= n; }
  std::uint8_t u8() { return data[pos++]; }
  std::uint16_t u16() {
    const auto v = static_cast<std::uint16_t>(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  std::vector<std::uint8_t> take(std::size_t n) {
    n = std::min(n, size - pos);
    std::vector<std::uint8_t> out(data + pos, data + pos + n);
    pos += n;
    return out;
  }
};

constexpr std::int64_t kStart = 1'765'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  if (!in.has(1)) return 0;
  std::map<std::string, std::uint64_t> names;
  for (int n = in.u8() % 4; n > 0 && in.has(1); --n) {
    const auto bytes = in.take(in.u8() % 16);
    names.emplace(std::string(bytes.begin(), bytes.end()), names.size());
  }
  std::vector<quorrix::EvidencePacket> packets;
  std::int64_t t = kStart - 70'000;
  while (in.has(5)) {
    t += in.u16() * 8;
    const std::string label = "Client:" + std::to_string(in.u8() % 3);
    packets.push_back({label, in.take(in.u16() % 2048), t});
  }
  const quorrix::BlindKey key{7};
  auto slice = quorrix::build_evidence_slice(packets, kStart, kStart + 20'000, names, key);
  if (slice) (void)quorrix::serialize_evidence_slice(*slice);

  // The blinder alone over each payload as one frame.
  quorrix::NameBlinder blinder;
  blinder.prepare(quorrix::sort_listed_names(names), key, quorrix::game_name_field_locator());
  for (auto& p : packets) (void)blinder.blind_names(p.bytes);
  return 0;
}
