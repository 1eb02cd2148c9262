/*
 * Gives each connection its own byte buffer and processor, so that half-received frames of
 * different connections never mix, while the sinks of all streams made by one factory write to the
 * same storage. The dispatch loop reaches them through the ConnectionStream interface.
 */
#include "pipeline/connection_streams.hpp"

#include "combat/combat_sink.hpp"
#include "decode/stream_processor.hpp"

namespace quorrix {
namespace {

class DecodingStream : public ConnectionStream {
 public:
  DecodingStream(std::shared_ptr<DataStorage> storage, std::shared_ptr<const SkillNameTable> skill_names,
                 std::shared_ptr<const NpcTable> npc_names, const std::unordered_set<std::uint32_t>& dot_ids,
                 bool stamp_capture_time)
      : stream_(kConnectionBufferCapacity),
        processor_(std::make_shared<CombatSink>(std::move(storage), std::move(npc_names)), std::move(skill_names)),
        stamp_capture_time_(stamp_capture_time) {
    processor_.dot_ids = dot_ids;
  }

  bool feed(std::span<const std::uint8_t> payload, std::uint64_t capture_ms) override {
    // Set before the feed, since decoding happens inside that call; a frame begun in an earlier
    // payload and completed by this one thus carries this one's time.
    if (stamp_capture_time_) processor_.time_override = capture_ms;
    return stream_.feed(payload, processor_);
  }

  // Only the buffered stream restarts; the processor keeps its DoT ids and its message count.
  void restart() override { stream_.restart(); }
  bool reading_frames() const override { return stream_.in_step(); }
  std::uint64_t message_frames() const override { return processor_.message_frames; }

 private:
  LiveStream stream_;
  StreamProcessor processor_;
  bool stamp_capture_time_;
};

}  // namespace

ConnectionStreamFactory decoding_stream_factory(std::shared_ptr<DataStorage> storage,
                                                std::shared_ptr<const SkillNameTable> skill_names,
                                                std::shared_ptr<const NpcTable> npc_names,
                                                std::unordered_set<std::uint32_t> dot_ids,
                                                bool stamp_capture_time) {
  // Captured by copy, so the factory may outlive its arguments and be called again and again;
  // nothing may be moved out of the captures.
  return [=] { return std::make_unique<DecodingStream>(storage, skill_names, npc_names, dot_ids, stamp_capture_time); };
}

}  // namespace quorrix
