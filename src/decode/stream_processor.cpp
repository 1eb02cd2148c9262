/*
 * Turns buffered stream bytes into calls on the sink. Both feeding paths append to an accumulator
 * and repeat process_chunk until it consumes nothing. process_chunk splits the bytes into frames,
 * sends plain ones to handle_frame and compressed ones to process_bundle, which unpacks them and
 * calls itself for bundles further in. Each buffer gets one trigger walk, whose positions the
 * scanners share, and a record pass after its frames. Scan results are kept per depth and last
 * only until the next buffer of that depth.
 */
#include "decode/stream_processor.hpp"

#include <array>
#include <atomic>
#include <map>
#include <vector>

#include "base/clock.hpp"
#include "decode/framing.hpp"
#include "decode/known_opcodes.hpp"
#include "decode/messages/abnormal.hpp"
#include "decode/messages/byte_triggers.hpp"
#include "decode/messages/damage.hpp"
#include "decode/messages/name_records.hpp"
#include "decode/messages/record_pass.hpp"
#include "decode/messages/spawn_records.hpp"
#include "decode/packet_accumulator.hpp"

namespace quorrix {

constexpr int kMaxProcessDepth = 5;  // top-level bundles have depth 1
// process_bundle indexes the unpack buffers by depth, and the deepest it accepts is
// kMaxProcessDepth - 1 = 4.
static_assert(kMaxProcessDepth <= StreamProcessor::kUnpackLevels);

// The trigger walk of every buffer being decoded (one per nesting depth and one
// for embedded bundles) and the scanners' results, reused from frame to frame.
struct ScanBuffers {
  // Index 5, one past the depths 0 to 4 of the chunk and its bundles, so an embedded scan leaves
  // the lists of the frame loop around it untouched.
  static constexpr std::size_t kEmbedded = kMaxProcessDepth;
  std::array<TriggerPositions, kMaxProcessDepth + 1> triggers;
  // The frame lists of the same buffers.
  std::array<FrameLists, kMaxProcessDepth + 1> frames;
  std::vector<TaggedName> tagged;
  std::vector<FoundName> markers;
  std::vector<FoundName> patterns;
  RecordBuffers records;
};

namespace {

// Relaxed increments are enough for distinct numbers, since no other data is published through
// this counter.
std::atomic<std::uint64_t> g_event_seq{0};

// An embedded bundle inside a plain frame: its frames reach only the identity
// and party-roster readers.
void scan_embedded_bundles(StreamProcessor& p, Bytes f, Candidates starts) {
  const std::size_t n = f.size();
  // The search starts at 1 because a length varint has to stand before the body.
  for (std::size_t d = starts.next(1); d + 8 < n; d = starts.next(d)) {
    if (f[d] != 0xFF || f[d + 1] != 0xFF) {
      ++d;
      continue;
    }
    UnpackBuffer& unpacked = p.unpack_buffer(0);
    bool found = false;
    std::size_t body_len = 0;
    guess_varint_lengths_before(f, d, [&](std::size_t m) {
      // The first test keeps the unsigned m - 4 from wrapping; the second refuses a body that runs
      // past the frame. With n = 100 and d = 20, m may be at most 84.
      if (m < 4 || m - 4 > n - d) return false;
      found = decode_compressed_body_into(f.subspan(d, m - 4), unpacked);
      if (found) body_len = m - 4;
      return found;
    });
    if (!found) {
      ++d;
      continue;
    }
    const Bytes inner = unpacked.bytes();
    ScanBuffers& scan = p.scan_buffers();
    FrameLists& lists = scan.frames[ScanBuffers::kEmbedded];
    split_frames_strict_into(inner, lists.spans);
    uncovered_and_plain_ranges_into(lists.spans, inner.size(), lists.ranges);
    TriggerPositions& triggers = scan.triggers[ScanBuffers::kEmbedded];
    triggers.find(inner);
    // The identity records of all ranges are read before any roster of the bundle.
    for (const ByteRange& r : lists.ranges) identity_records(p.sink(), inner, r, triggers, scan.records);
    for (const ByteRange& r : lists.ranges) party_rosters(p.sink(), inner, r, triggers, scan.records);
    // Jumps over the whole body, so its compressed bytes are not tried as further bundle starts.
    d += body_len;
  }
}

// The marker is 08 3B 38 00 00 or 08 3D 38 00 00; the offset returned counts from the start of
// `body`.
std::optional<std::size_t> find_marker_frame(Bytes body, Candidates starts) {
  for (std::size_t k = starts.next(0); k + 5 <= body.size(); k = starts.next(k + 1)) {
    if (body[k] == 0x08 && (body[k + 1] == 0x3B || body[k + 1] == 0x3D) && body[k + 2] == 0x38 && body[k + 3] == 0 &&
        body[k + 4] == 0) {
      return k;
    }
  }
  return std::nullopt;
}

// Sets the bundle context from a marker frame of 0x383B / 0x383D and the actor
// and skill that follow it.
void prescan_bundle_frame(StreamProcessor& p, Bytes frame, const TriggerPositions& triggers, ByteRange frame_at) {
  auto h = read_varint_at(frame, 0);
  if (!h) return;
  const Bytes body = frame.subspan(h->length);
  if (body.size() < 5) return;
  // The trigger walk covers the whole buffer, so the range starts behind the length varint to
  // match the offsets of `body`.
  auto k = find_marker_frame(body, triggers.in(Trigger::marker_frame, {frame_at.start + h->length, frame_at.end}));
  if (!k) return;
  // Steps over the five marker bytes, then on to the next 38 byte, which stands directly before
  // the actor varint.
  std::size_t q = *k + 5;
  while (q < body.size() && body[q] != 0x38) ++q;
  if (q >= body.size() || q + 2 >= body.size()) return;
  auto actor = read_varint_at(body, q + 1);
  // The cast turns values above 2,147,483,647 negative, so they are refused together with the ids
  // below 100.
  if (!actor || static_cast<std::int32_t>(actor->value) < 100) return;
  const std::size_t v = actor->length;
  if (q + 1 + v >= body.size() || q + 5 + v > body.size()) return;
  // One byte is skipped after the actor. With q = 10 and a two-byte actor, the skill starts at 14,
  // so its 24-bit form needs a body of 17 bytes and its 32-bit form 18.
  const std::size_t at = q + 2 + v;
  std::optional<std::uint32_t> candidates[2];
  if (q + 6 + v <= body.size()) candidates[0] = read_u32_le(body, at);
  candidates[1] = read_u24_le(body, at);
  // The 32-bit reading goes first and the 24-bit one is the fallback. When neither is a known
  // skill, the context set by an earlier marker of the bundle stays.
  for (const auto& c : candidates) {
    if (!c) continue;
    const SkillCodeCache::Answer& skill = p.skill_codes.lookup(p.skill_names(), *c);
    if (skill.known) {
      p.bundle_context = BundleContext{static_cast<std::int32_t>(actor->value), skill.normalized};
      return;
    }
  }
}

// Field readers of the short messages: a varint that does not read fails the test.
struct ShortReader {
  Bytes f;
  std::size_t pos;
  std::optional<std::uint32_t> next() {
    auto v = read_varint_at(f, pos);
    if (!v) return std::nullopt;
    pos += v->length;
    return v->value;
  }
};

// Names inside any message, in the handler's order: tagged names, then marker
// names, then pattern names. Each is true when it handled records; the handler
// skips the later kinds as that order requires.

// True at the first tagged name that the loot-record rule took. Each kind is
// skipped where it has no candidate: most frames hold none of most kinds.
bool tagged_names(DecodeSink& sink, Bytes frame, Candidates starts, std::vector<TaggedName>& found) {
  if (starts.empty()) return false;
  found.clear();
  scan_tagged_names(frame, starts, found);
  for (const auto& t : found) {
    // A field that does not read as a name is passed over and the next tag is tried.
    auto name = name_field_at(frame, t.position, t.length);
    if (name && sink.loot_name(t.entity, *name)) return true;
  }
  return false;
}

// Longest range per id; true when it registered a player name.
bool marker_names(DecodeSink& sink, Bytes frame, Candidates starts, std::vector<FoundName>& found) {
  if (starts.empty()) return false;
  found.clear();
  scan_marker_names(frame, starts, found);
  std::map<std::uint32_t, FoundName> kept;  // per id the record with the longest range, the first on a tie
  for (auto& m : found) {
    auto [it, inserted] = kept.try_emplace(m.entity, m);
    if (!inserted && m.range.end - m.range.start > it->second.range.end - it->second.range.start) it->second = m;
  }
  bool handled = false;
  for (const auto& [id, record] : kept) {
    // A second id in the frame or a CJK character makes a name sure. Every kept record goes to the
    // sink, also after one was handled.
    if (sink.marker_name(record, kept.size() > 1 || has_cjk_name_char(record.name))) handled = true;
  }
  return handled;
}

// True when there was at least one pattern name.
bool pattern_names(DecodeSink& sink, Bytes frame, Candidates starts, std::vector<FoundName>& found) {
  if (starts.empty()) return false;
  found.clear();
  scan_pattern_names(frame, starts, found);
  for (const auto& p : found) sink.pattern_name(p);
  return !found.empty();
}

// The short messages (HP, identity hints, states, zone and map); true when a
// maximum HP was recorded.
bool handle_short_message(StreamProcessor& p, Bytes f, std::size_t h, std::uint16_t opcode) {
  DecodeSink& sink = p.sink();
  bool hp_handled = false;
  if (opcode == 0x921B) {
    // `h` is the length of the frame's varint, so the fields begin behind it and the two opcode
    // bytes.
    ShortReader r{f, h + 2};
    auto entity = r.next();
    // The varint after the id must read, but its value is not used. A frame refused here leaves
    // hp_handled false and can still reach the periodic reader.
    if (entity && *entity >= 100 && *entity <= 9'999'999 && r.next()) {
      auto value = r.next();
      if (value && *value >= 1 && *value <= 50'000'000) {
        sink.max_hp({*entity, static_cast<std::int32_t>(*value)});
        hp_handled = true;
      }
    }
  }
  if (opcode == 0x3806 && f.size() >= h + 4) {
    if (auto entity = read_varint_at(f, h + 2)) sink.party_scope_identity(entity->value);
  }
  if (opcode == 0x364A && f.size() >= h + 4) {
    if (auto entity = read_varint_at(f, h + 2)) sink.own_stats_identity(entity->value);
  }
  // 0x3641 has already been tried as a spawn in handle_frame; here its third varint counts. State
  // 3 is a kill under both opcodes, state 7 mutes a summon under 0x3642 only.
  if (opcode == 0x3641 || opcode == 0x3642) {
    ShortReader r{f, h + 2};
    auto entity = r.next();
    if (entity && r.next()) {
      if (auto state = r.next()) {
        if (*state == 7 && opcode == 0x3642) sink.summon_muted(*entity);
        if (*state == 3) sink.killed(*entity);
      }
    }
  }
  if (opcode == 0x3623 && read_u8(f, h + 2) == std::uint8_t{0}) sink.zone_change();
  // The size test guarantees the four bytes from h + 6 to h + 9, so the result can be
  // dereferenced.
  if (opcode == 0x3621 && f.size() >= h + 10) sink.map(*read_u32_le(f, h + 6));
  return hp_handled;
}

}  // namespace

// The set holds views into the deque's strings. A view must therefore leave the set before its
// string is popped, and a new view is taken from the stored copy, not from the caller's key.
// Adding at the back and removing at the front of a deque leaves the other strings in place, so
// their views stay valid.
void SeenKeys::insert(std::string_view key) {
  // A repeated key keeps its old place in the order, so keys leave by first arrival, not by last
  // use.
  if (index_.contains(key)) return;
  // The emptiness test matters for a limit of 0, where front() would have nothing to return; one
  // key is then held.
  if (order_.size() >= limit_ && !order_.empty()) {
    index_.erase(order_.front());
    order_.pop_front();
  }
  order_.emplace_back(key);
  index_.insert(order_.back());
}

StreamProcessor::StreamProcessor(std::shared_ptr<DecodeSink> sink, std::shared_ptr<const SkillNameTable> skill_names)
    : sink_(std::move(sink)), skill_names_(std::move(skill_names)), scan_buffers_(std::make_unique<ScanBuffers>()) {}

// Defined here because deleting through the unique_ptr needs the complete ScanBuffers.
StreamProcessor::~StreamProcessor() = default;

std::int64_t StreamProcessor::event_time() const {
  if (time_override) return static_cast<std::int64_t>(*time_override);
  // Outside a chunk nothing would clear a stored time, so the clock is read at every call.
  if (!in_chunk_) return now_ms();
  if (!chunk_time_) chunk_time_ = now_ms();
  return *chunk_time_;
}

DamageEvent new_damage_event() {
  DamageEvent e;
  // fetch_add returns the value before the addition, so the first event of the process gets 1.
  e.seq = g_event_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  e.timestamp = static_cast<std::uint64_t>(now_ms());
  return e;
}

DamageEvent new_damage_event(const StreamProcessor& processor) {
  DamageEvent e;
  e.seq = g_event_seq.fetch_add(1, std::memory_order_relaxed) + 1;
  e.timestamp = static_cast<std::uint64_t>(processor.event_time());
  return e;
}

namespace {

// Decodes what the accumulator holds, dropping what is dealt with.
bool decode_buffered(PacketAccumulator& accumulator, StreamProcessor& processor) {
  if (accumulator.empty()) return false;
  // Decoding never touches the accumulator, so its bytes are read in place.
  std::size_t n = process_chunk(processor, accumulator.contents());
  if (n == 0) return false;
  // Every further round has removed at least one byte, so the loop ends. Bytes that are not yet a
  // complete frame wait for the next payload.
  while (true) {
    // This shifts the bytes that the earlier view showed, so contents() is taken anew for the next
    // round.
    accumulator.remove_prefix(n);
    if (accumulator.empty()) return true;
    n = process_chunk(processor, accumulator.contents());
    if (n == 0) return true;
  }
}

}  // namespace

bool feed_stream(PacketAccumulator& accumulator, Bytes payload, StreamProcessor& processor) {
  accumulator.append(payload);
  return decode_buffered(accumulator, processor);
}

LiveStream::LiveStream(std::size_t capacity) : accumulator_(std::make_unique<PacketAccumulator>(capacity)) {}

LiveStream::~LiveStream() = default;

bool LiveStream::feed(Bytes payload, StreamProcessor& processor) {
  PacketAccumulator& acc = *accumulator_;
  std::size_t segment_at = acc.size();
  acc.append(payload);
  // With 2,100,000 bytes held, over the limit of 2,097,152, a payload of 1,000 leaves a size of
  // 1,000, not 2,101,000. The held head of a frame is gone, so the segment starts at 0 and a frame
  // must be confirmed again.
  if (acc.size() != segment_at + payload.size()) {  // the limit emptied the buffer first
    segment_at = 0;
    in_step_ = false;
  }
  bool dropped = false;
  if (!in_step_) {
    const FrameSearch search = find_confirmed_frame(acc.contents(), segment_at);
    // Without a confirmed frame, only the bytes before the first undecided position go; the rest
    // stays for the next segment to settle.
    const std::size_t drop = search.confirmed.value_or(search.undecided_from);
    dropped = drop > 0;
    acc.remove_prefix(drop);
    if (!search.confirmed) return dropped;
    in_step_ = true;
  }
  // Bytes dropped by the search count as consumed. Decoding stands first in the test, so a drop
  // cannot skip it.
  return decode_buffered(acc, processor) || dropped;
}

void LiveStream::restart() {
  accumulator_->remove_prefix(accumulator_->size());
  in_step_ = false;
}

std::size_t process_chunk(StreamProcessor& p, Bytes bytes) {
  // The destructor calls end_chunk on every way out, so records the sink holds back are applied
  // even after an exception.
  struct ChunkScope {
    DecodeSink& sink;
    explicit ChunkScope(DecodeSink& s) : sink(s) { sink.begin_chunk(); }
    ~ChunkScope() { sink.end_chunk(); }
  } scope(p.sink());
  p.in_chunk_ = true;
  ScanBuffers& scan = p.scan_buffers();
  // Slot 0 belongs to the chunk itself. Its bundles use slots 1 to 4, so these spans stay valid
  // while the loop decodes them.
  FrameLists& lists = scan.frames[0];
  const std::size_t consumed = split_frames_lenient_into(bytes, lists.spans);
  TriggerPositions& triggers = scan.triggers[0];
  triggers.find(bytes);
  for (const FrameSpan& span : lists.spans) {
    if (span.compressed) {
      process_bundle(p, frame_body(bytes, span), 1);
    } else {
      const Bytes frame = frame_bytes(bytes, span);
      const ByteRange at{span.start, span.end};
      handle_frame(p, frame, triggers, at);
      // Only top-level plain frames get this scan; process_bundle makes none.
      scan_embedded_bundles(p, frame, triggers.in(Trigger::bundle, at));
    }
  }
  uncovered_and_plain_ranges_into(lists.spans, bytes.size(), lists.ranges);
  // Comes after the frame loop, so what the frames tell the sink reaches it before the records of
  // this pass.
  record_pass(p.sink(), bytes, lists.ranges, triggers, scan.records);
  p.in_chunk_ = false;
  p.chunk_time_.reset();
  return consumed;
}

void process_bundle(StreamProcessor& p, Bytes body, int depth) {
  // Depths 1 to 4 pass; a bundle nested one level deeper is dropped whole.
  if (depth >= kMaxProcessDepth || body.size() < 7) return;
  UnpackBuffer& unpacked = p.unpack_buffer(depth);
  if (!decode_compressed_body_into(body, unpacked)) return;
  const Bytes inner = unpacked.bytes();
  // A context serves the frames of one bundle. A nested bundle that unpacks clears the outer one's
  // as well, while one that fails to unpack returns above and leaves it standing.
  p.bundle_context.reset();
  ScanBuffers& scan = p.scan_buffers();
  FrameLists& lists = scan.frames[static_cast<std::size_t>(depth)];
  split_frames_strict_into(inner, lists.spans);
  TriggerPositions& triggers = scan.triggers[static_cast<std::size_t>(depth)];
  triggers.find(inner);
  for (const FrameSpan& span : lists.spans) {
    if (span.compressed) {
      process_bundle(p, frame_body(inner, span), depth + 1);
    } else {
      const Bytes frame = frame_bytes(inner, span);
      const ByteRange at{span.start, span.end};
      // Runs first, so a context set by this frame is in place when handle_frame parses its
      // damage.
      prescan_bundle_frame(p, frame, triggers, at);
      handle_frame(p, frame, triggers, at);
    }
  }
  uncovered_and_plain_ranges_into(lists.spans, inner.size(), lists.ranges);
  record_pass(p.sink(), inner, lists.ranges, triggers, scan.records);
  p.bundle_context.reset();
}

// Several readers see the same frame, and their answers decide what runs later: the periodic
// reader gets it only when no owner record, handled record, maximum HP or damage was found.
void handle_frame(StreamProcessor& p, Bytes f, const TriggerPositions& triggers, ByteRange at) {
  if (f.size() < 3) return;
  DecodeSink& sink = p.sink();
  ScanBuffers& scan = p.scan_buffers();

  sink.abnormal_frame(decode_abnormal_frame(f));
  const bool damage_found = parse_damage(p, f, /*scan_embedded=*/true, /*embedded=*/false);
  const auto owner = parse_summon_owner_record(f);
  if (owner) sink.owner_record(*owner, owner_record_name(f, *owner));

  bool records_handled = false;
  // A frame whose varint does not read has no opcode, yet the name scans below still run on it.
  const auto h = read_varint_at(f, 0);
  const auto opcode = h ? read_u16_le(f, h->length) : std::nullopt;
  if (opcode) {
    if (*opcode != kKeepAliveOpcode && is_known_opcode(*opcode)) ++p.message_frames;
    const std::size_t pos = h->length + 2;
    if (*opcode == 0x3640 || *opcode == 0x3641) {
      const auto spawn = pos < f.size() ? decode_spawn(f, pos) : std::nullopt;
      // A decoded spawn counts as handled only when the sink says so.
      records_handled = spawn && sink.spawn(*spawn);
    }
    if (*opcode == 0x3644 || *opcode == 0x3645) {
      // Naming an entity leaves records_handled as it is, so the later readers can still take the
      // frame.
      if (auto record = parse_entity_name_record(f, pos)) sink.entity_name(*record);
    }
  }

  // A handled tagged name rules out both other kinds. Marker names are tried even after a handled
  // spawn, pattern names only while nothing was handled.
  if (tagged_names(sink, f, triggers.in(Trigger::tagged_name, at), scan.tagged)) {
    records_handled = true;
  } else {
    if (marker_names(sink, f, triggers.in(Trigger::marker_name, at), scan.markers)) records_handled = true;
    if (!records_handled && pattern_names(sink, f, triggers.in(Trigger::pattern_name, at), scan.patterns))
      records_handled = true;
  }

  // Runs whatever the name scans found, since kills, zone changes and maps must reach the sink in
  // any case.
  const bool hp_handled = opcode && handle_short_message(p, f, h->length, *opcode);

  if (!owner && !records_handled && !hp_handled && !damage_found) handle_periodic_message(p, f);
}

}  // namespace quorrix
