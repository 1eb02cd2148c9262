// Arbitrary bytes through the stream processor on a fresh combat state, the
// accumulator path, the collectors and the name rules: none may crash, hang or
// read outside its buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/name_text.hpp"
#include "combat/data_storage.hpp"
#include "decode/framing.hpp"
#include "decode/packet_accumulator.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "pipeline/decoder_factory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorrix;
  const Bytes input(data, size);

  static const auto names = [] {
    auto n = std::make_shared<I18nLookup>();
    load_skill_names(*n->skill_names, R"({"11010000": "Strike", "14010000": "Arrow", "16010000": "Bolt"})");
    return n;
  }();
  Decoder decoder = make_decoder({.names = *names});
  StreamProcessor& processor = *decoder.processor;
  processor.dot_ids = {16'010'000};
  processor.time_override = 1'700'000'000'000;
  process_chunk(processor, input);

  // The same bytes as a live stream cut in two payloads.
  PacketAccumulator accumulator;
  const std::size_t cut = size / 2;
  feed_stream(accumulator, input.first(cut), processor);
  feed_stream(accumulator, input.subspan(cut), processor);

  std::vector<std::uint8_t> flat;
  collect_packet_bytes(input, flat, 0, true);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)validate_name(input);
  (void)clean_name(text);
  (void)refine_name_span(input, size / 3, size - size / 3);
  return 0;
}
