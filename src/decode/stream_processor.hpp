#pragma once
// Turns one connection's server-to-client stream into typed records for a sink:
// frames, LZ4 bundles up to four levels deep, and every game message in stream
// order through the decoders.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/byte_reader.hpp"
#include "base/types.hpp"
#include "decode/framing.hpp"
#include "decode/messages/damage.hpp"
#include "decode/sink.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

class PacketAccumulator;
class TriggerPositions;
struct ScanBuffers;

// Signatures of damage messages already decoded from inside other messages. A
// copy that arrives again is decoded only once; the oldest key goes first when
// the limit is reached.
class SeenKeys {
 public:
  explicit SeenKeys(std::size_t limit) : limit_(limit) {}
  SeenKeys(const SeenKeys&) = delete;
  SeenKeys& operator=(const SeenKeys&) = delete;

  bool contains(std::string_view key) const { return index_.contains(key); }
  void insert(std::string_view key);
  std::size_t size() const { return order_.size(); }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::deque<std::string> order_;  // oldest first; deque keeps the strings in place
  std::unordered_set<std::string_view> index_;
};

// The actor and skill that a marker frame of a bundle announces for a later
// damage record with the placeholder skill.
struct BundleContext {
  std::int32_t actor = 0;
  std::uint32_t skill = 0;
};

class StreamProcessor {
 public:
  static constexpr std::size_t kSeenLimit = 16'384;
  // Bundles are unpacked up to this depth; level 0 is the embedded-bundle scan's.
  static constexpr int kUnpackLevels = 5;

  StreamProcessor(std::shared_ptr<DecodeSink> sink, std::shared_ptr<const SkillNameTable> skill_names);
  ~StreamProcessor();

  // When present, the time of every hit and tick this processor records.
  std::optional<std::uint64_t> time_override;
  SeenKeys seen_embedded{kSeenLimit};
  // Skill codes whose periodic damage counts; the owner fills it.
  std::unordered_set<std::uint32_t> dot_ids;
  std::optional<BundleContext> bundle_context;
  SkillCodeCache skill_codes;
  // Frames of the game's messages other than its keep-alive: what shows that a
  // stream carries the fight, not only a connection kept open.
  std::uint64_t message_frames = 0;

  DecodeSink& sink() const { return *sink_; }
  const SkillNameTable& skill_names() const { return *skill_names_; }
  // time_override, else the clock: read once per chunk, as its events arrived together.
  std::int64_t event_time() const;
  ScanBuffers& scan_buffers() { return *scan_buffers_; }
  // The buffer of bundles unpacked at `level` (0 .. kUnpackLevels - 1); one per
  // level, so an outer bundle's bytes outlive the inner ones'.
  UnpackBuffer& unpack_buffer(int level) { return unpacked_[static_cast<std::size_t>(level)]; }

 private:
  friend std::size_t process_chunk(StreamProcessor& processor, Bytes bytes);

  std::shared_ptr<DecodeSink> sink_;
  std::shared_ptr<const SkillNameTable> skill_names_;
  std::unique_ptr<ScanBuffers> scan_buffers_;
  // The clock's time for the chunk being decoded, read at its first event.
  bool in_chunk_ = false;
  mutable std::optional<std::int64_t> chunk_time_;
  std::array<UnpackBuffer, kUnpackLevels> unpacked_;
};

// A fresh event: next process-wide sequence id, the clock's time, all else empty.
DamageEvent new_damage_event();
// The same with the processor's time override applied.
DamageEvent new_damage_event(const StreamProcessor& processor);

// Appends the payload and decodes what is complete; true when bytes were consumed.
bool feed_stream(PacketAccumulator& accumulator, Bytes payload, StreamProcessor& processor);
// One connection's stream as capture delivers it. Its first bytes, and the
// bytes after a hole, may begin anywhere inside a frame, where the lenient
// splitter would read lengths out of a message's middle; so after every
// restart nothing is decoded until a frame is confirmed (find_confirmed_frame),
// a segment's own start tried first, and the bytes before it are dropped. From
// the confirmed frame on, frames are split as feed_stream splits them.
class LiveStream {
 public:
  explicit LiveStream(std::size_t capacity);
  ~LiveStream();
  // Appends a segment's bytes and decodes what it can; true when bytes were consumed.
  bool feed(Bytes payload, StreamProcessor& processor);
  // The next bytes do not follow on from those had: the held head of a frame
  // is dropped and a frame must be confirmed again.
  void restart();
  // Reading frames from a confirmed start.
  bool in_step() const { return in_step_; }

 private:
  std::unique_ptr<PacketAccumulator> accumulator_;
  bool in_step_ = false;
};

// Decodes the complete frames of `bytes`; returns how many bytes were dealt with.
std::size_t process_chunk(StreamProcessor& processor, Bytes bytes);
// One compressed frame body (FF FF included) at nesting depth `depth` (1 at the top).
void process_bundle(StreamProcessor& processor, Bytes body, int depth);
// One plain frame, its varint included, standing at `at` in a buffer whose
// trigger walk is `triggers`.
void handle_frame(StreamProcessor& processor, Bytes frame, const TriggerPositions& triggers, ByteRange at);

}  // namespace quorrix
