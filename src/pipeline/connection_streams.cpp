#include "pipeline/connection_streams.hpp"

#include "combat/combat_sink.hpp"
#include "decode/packet_accumulator.hpp"
#include "decode/stream_processor.hpp"

namespace quorrix {
namespace {

class DecodingStream : public ConnectionStream {
 public:
  DecodingStream(std::shared_ptr<DataStorage> storage, std::shared_ptr<const SkillNameTable> skill_names,
                 std::shared_ptr<const NpcTable> npc_names, const std::unordered_set<std::uint32_t>& dot_ids,
                 std::function<std::optional<std::uint64_t>()> time_override)
      : accumulator_(kConnectionBufferCapacity),
        processor_(std::make_shared<CombatSink>(std::move(storage), std::move(npc_names)), std::move(skill_names)),
        time_override_(std::move(time_override)) {
    processor_.dot_ids = dot_ids;
  }

  bool feed(std::span<const std::uint8_t> payload) override {
    if (time_override_) processor_.time_override = time_override_();
    return feed_stream(accumulator_, payload, processor_);
  }

  // The lenient splitter then finds the next frame in what comes.
  void restart() override { accumulator_.remove_prefix(accumulator_.size()); }

 private:
  PacketAccumulator accumulator_;
  StreamProcessor processor_;
  std::function<std::optional<std::uint64_t>()> time_override_;
};

}  // namespace

ConnectionStreamFactory decoding_stream_factory(std::shared_ptr<DataStorage> storage,
                                                std::shared_ptr<const SkillNameTable> skill_names,
                                                std::shared_ptr<const NpcTable> npc_names,
                                                std::unordered_set<std::uint32_t> dot_ids,
                                                std::function<std::optional<std::uint64_t>()> time_override) {
  return [=] { return std::make_unique<DecodingStream>(storage, skill_names, npc_names, dot_ids, time_override); };
}

}  // namespace quorrix
