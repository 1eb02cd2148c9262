/*
 * Reduces captured packets to the frames and spans a slice may carry, replaces character names in
 * them and checks the result before returning it. build_evidence_slice reassembles one byte stream
 * per label and hands each frame to Builder, which copies it, rescues spans from it or, for a
 * bundle, filters the decoded content that emit_bundle then packs again. Builder prepares its
 * NameBlinder before any frame arrives, and each piece it outputs passes through that blinder. The
 * finished records are searched for the listed names, and one hit discards the whole slice.
 */
#include "share/evidence_slice_builder.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/arith.hpp"
#include "base/logger.hpp"
#include "decode/framing.hpp"
#include "decode/messages/name_records.hpp"
#include "decode/packet_accumulator.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::share::evidence_slice_builder";
using Frame = std::vector<std::uint8_t>;

// The damage opcodes are kept apart so that taken can refuse them in context-only packets while
// the other listed opcodes pass at any time.
bool always_taken(std::uint16_t opcode) {
  return !is_damage_trio(opcode) &&
         std::find(kSliceAllowlist.begin(), kSliceAllowlist.end(), opcode) != kSliceAllowlist.end();
}

bool taken(std::span<const std::uint8_t> frame, bool context_only) {
  auto op = readable_opcode(frame);
  if (!op) return false;
  return always_taken(op->opcode) || (is_damage_trio(op->opcode) && !context_only);
}

// Saturates instead of wrapping; 32 bits of milliseconds reach about 24.8 days either way.
std::int32_t clamp_offset(std::int64_t delta) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(delta, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The marker span of a frame that is not taken, or nothing.
std::optional<Frame> marker_span(std::span<const std::uint8_t> frame) {
  auto header = read_frame_length(frame, 0);
  if (!header) return std::nullopt;
  auto body = frame.subspan(std::min(header->length, frame.size()));
  const std::size_t m = body.size();
  if (m < 5) return std::nullopt;
  std::optional<std::size_t> marker;
  // The marker is 08, then 3B or 3D, then 38 00 00; the loop bound keeps all five bytes inside the
  // body. The first match wins.
  for (std::size_t i = 0; i + 4 < m; ++i) {
    if (body[i] == 0x08 && (body[i + 1] == 0x3B || body[i + 1] == 0x3D) && body[i + 2] == 0x38 &&
        body[i + 3] == 0x00 && body[i + 4] == 0x00) {
      marker = i;
      break;
    }
  }
  if (!marker || *marker + 5 >= m) return std::nullopt;
  const std::size_t i = *marker;
  std::size_t p = i + 5;
  while (p < m && body[p] != 0x38) ++p;
  if (p >= m || p + 2 >= m) return std::nullopt;
  auto v = read_varint_at(body, p + 1);
  // With the marker at 0, the 38 at p = 5 and a two-byte varint, the span ends at 13. A 12-byte
  // body is still accepted and cut at 12, which is why the end is clamped, while 11 bytes are
  // refused.
  if (!v || v->value < 100 || p + v->length + 5 > m) return std::nullopt;
  return wrap_record_span(body, i, std::min(m, p + v->length + 6));
}

// One Builder serves the whole slice, so pseudonyms and counts build up across all streams.
class Builder {
 public:
  Builder(const std::vector<ListedName>& listed, const BlindKey& key, const NameFieldLocator& locator) {
    blinder_.prepare(listed, key, locator);
  }

  NameBlinder& blinder() { return blinder_; }
  SliceStats& stats() { return stats_; }

  // A plain frame met anywhere: the outputs it yields.
  void plain_frame(std::span<const std::uint8_t> frame, bool context_only, bool nested, std::vector<Frame>& out) {
    // Counted before the choice, so frames that yield nothing, and frames inside bundles, are
    // included.
    ++stats_.packets_seen;
    stats_.bytes_seen += frame.size();
    if (taken(frame, context_only)) {
      // Blinding rewrites the bytes, so it works on a copy and leaves the stream or decoded buffer
      // untouched. The kept size is taken after blinding.
      Frame copy(frame.begin(), frame.end());
      stats_.names_blinded += blinder_.blind_names(copy);
      ++stats_.packets_kept;
      stats_.bytes_kept += copy.size();
      out.push_back(std::move(copy));
      return;
    }
    if (nested && !context_only) {
      if (auto span = marker_span(frame)) rescue(std::move(*span), out);
    }
    // Runs even when a marker span was found, so one frame can yield several outputs.
    for (auto& span : scan_record_spans(frame, context_only)) rescue(std::move(span), out);
  }

  // Pieces of one decoded bundle's filtered content, nested bundles flattened.
  void filter_slice_frames(std::span<const std::uint8_t> bytes, int depth, bool context_only, std::vector<Frame>& out) {
    // The top-level bundle enters at depth 1; content nested beyond the limit is dropped.
    if (depth > kMaxBundleDepth) return;
    const auto split = split_frames_strict(bytes);
    for (const auto& span : split.spans) {
      auto frame = frame_bytes(bytes, span);
      if (span.compressed) {
        auto decoded = decode_compressed_body(frame_body(bytes, span));
        // A bundle that does not decode yields nothing and is not counted, but its siblings are
        // still processed.
        if (!decoded) continue;
        ++stats_.compressed_frames;
        filter_slice_frames(*decoded, depth + 1, context_only, out);
      } else {
        plain_frame(frame, context_only, true, out);
      }
    }
  }

 private:
  // Rescued spans add to the kept bytes but not to the kept packets, which count whole frames.
  void rescue(Frame span, std::vector<Frame>& out) {
    stats_.names_blinded += blinder_.blind_names(span);
    stats_.bytes_kept += span.size();
    out.push_back(std::move(span));
  }

  NameBlinder blinder_;
  SliceStats stats_;
};

// Re-encodes one bundle's filtered content as compressed frames that each fit a
// record; the content is split at frame boundaries, and a single frame too large
// for any record is left out with a debug line.
void emit_bundle(const std::vector<Frame>& pieces, std::vector<Frame>& outputs) {
  std::vector<std::uint8_t> content;
  auto flush = [&] {
    if (content.empty()) return;
    outputs.push_back(encode_compressed_frame(content));
    content.clear();
  };
  for (const auto& piece : pieces) {
    // The packed size is known only after compressing, so each piece is tried together with the
    // content so far. If the result is too large, the content is flushed first, which keeps the
    // pieces in order, and the piece starts a new bundle.
    std::vector<std::uint8_t> trial = content;
    trial.insert(trial.end(), piece.begin(), piece.end());
    if (encode_compressed_frame(trial).size() <= kMaxSliceRecordFrame) {
      content = std::move(trial);
      continue;
    }
    flush();
    if (encode_compressed_frame(piece).size() <= kMaxSliceRecordFrame) {
      content = piece;
    } else {
      logging::debug(kTarget, "Left a {}-byte frame out of the slice: too large for one record", piece.size());
    }
  }
  flush();
}

bool contains(std::span<const std::uint8_t> hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return false;
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](std::uint8_t a, char b) {
           return a == static_cast<std::uint8_t>(b);
         }) != hay.end();
}

}  // namespace

std::string SliceBuildError::text() const {
  if (kind == Kind::NoAllowlistedPackets) return "no allowlisted packets in the fight window";
  // Gives only the length, so the error text does not reveal the name.
  return fmt::format("a character name ({} bytes) survived blinding; slice discarded", name_length);
}

std::vector<Frame> scan_record_spans(std::span<const std::uint8_t> frame, bool context_only) {
  const std::size_t len = frame.size();
  std::vector<ByteRange> spans;
  // Starting at 2 keeps the look back at frame[i - 1] in range.
  for (std::size_t i = 2; i + 1 < len; ++i) {
    // 04 38 is opcode 0x3804 in little-endian order. The span takes up to 160 bytes from there,
    // and none in a context-only scan.
    if (frame[i] == 0x04 && frame[i + 1] == 0x38) {
      if (!context_only) spans.push_back({i, std::min(i + 160, len)});
      continue;
    }
    const std::uint8_t lo = frame[i];
    // The other record kind starts with 40, 41, 44 or 45 followed by 36. A nonzero byte before it
    // and a varint from 100 to 9,999,999 after it weed out chance matches.
    if (frame[i + 1] != 0x36 || !(lo == 0x40 || lo == 0x41 || lo == 0x44 || lo == 0x45)) continue;
    const std::uint32_t d = frame[i - 1];
    if (d == 0) continue;
    auto id = read_varint_at(frame, i + 2);
    if (!id || id->value < 100 || id->value > 9'999'999) continue;

    std::optional<std::size_t> g;
    auto accept = [&](std::uint64_t length) {
      // The prefix counts four more than the payload, as in encode_frame. At i = 10 a length of 54
      // puts the end at 60, accepted if the frame reaches that far and the record has at least 16
      // bytes. Testing for less than 4 first avoids unsigned wraparound.
      if (length < 4 || length - 4 > 4096) return;
      const std::uint64_t end = i + length - 4;
      if (end <= len && end >= i + 16) g = static_cast<std::size_t>(end);
    };
    guess_varint_lengths_before(frame, i, [&](std::uint64_t length) {
      accept(length);
      return g.has_value();
    });
    // With no believable length prefix, the record is taken as up to 512 bytes.
    const std::size_t limit = g.value_or(std::min(i + 512, len));
    std::size_t k = limit;
    // Ends the record at the first 04 38 inside it, so that data gets its own span, or is left out
    // when only context is wanted.
    for (std::size_t j = i + 2; j < limit && j + 1 < len; ++j) {
      if (frame[j] == 0x04 && frame[j + 1] == 0x38) {
        k = j;
        break;
      }
    }
    spans.push_back({i, k});
  }
  std::sort(spans.begin(), spans.end(), [](const ByteRange& a, const ByteRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ByteRange> merged;
  for (const auto& s : spans) {
    // Overlapping spans are joined so no byte is emitted twice: 10 to 170 and 100 to 260 become 10
    // to 260. Spans that only touch stay separate frames.
    if (!merged.empty() && s.start < merged.back().end) merged.back().end = std::max(merged.back().end, s.end);
    else merged.push_back(s);
  }
  std::vector<Frame> out;
  out.reserve(merged.size());
  for (const auto& s : merged) out.push_back(wrap_record_span(frame, s.start, s.end));
  return out;
}

Expected<EvidenceSlice, SliceBuildError> build_evidence_slice(
    std::span<const EvidencePacket> packets, std::int64_t start_ms, std::int64_t end_ms,
    const std::map<std::string, std::uint64_t>& names, const BlindKey& key, const NameFieldLocator& locator) {
  const auto listed = sort_listed_names(names);
  Builder builder(listed, key, locator);
  EvidenceSlice slice;
  // Listed names enter the table even if no record contains them. The at() call throws on a
  // missing key, so prepare must have given each non-empty name a pseudonym.
  for (const auto& n : listed)
    if (!n.name.empty()) slice.pseudonyms[builder.blinder().pseudonym_of().at(n.name)] = n.id;

  // Saturating arithmetic keeps extreme times from wrapping. Packets from lookback_start up to
  // window_start give context only, and those from there to window_end may give damage frames too.
  const std::int64_t window_start = saturating_sub(start_ms, kSliceLeadMs);
  const std::int64_t window_end = saturating_add(end_ms, kSliceTailMs);
  const std::int64_t lookback_start = saturating_sub(start_ms, kSliceLookbackMs);

  // Streams are kept per label so that bytes of different labels never mix and a frame split over
  // several packets can be completed.
  std::unordered_map<std::string, PacketAccumulator> streams;
  for (const auto& packet : packets) {
    const bool context_only = packet.ts_ms < window_start;
    auto [it, fresh] = streams.try_emplace(packet.label, 65'536);
    PacketAccumulator& stream = it->second;
    stream.append(packet.bytes);
    const auto data = stream.contents();
    const auto split = split_frames_lenient(data);
    std::vector<Frame> outputs;
    for (const auto& span : split.spans) {
      auto frame = frame_bytes(data, span);
      if (span.compressed) {
        auto decoded = decode_compressed_body(frame_body(data, span));
        if (!decoded) continue;
        ++builder.stats().compressed_frames;
        std::vector<Frame> pieces;
        builder.filter_slice_frames(*decoded, 1, context_only, pieces);
        emit_bundle(pieces, outputs);
      } else {
        builder.plain_frame(frame, context_only, false, outputs);
      }
    }
    // Unconsumed bytes stay for the next packet with this label, so a frame takes the time of the
    // packet that completes it.
    stream.remove_prefix(split.consumed);
    // Tested only after the stream was advanced: skipping the packet earlier would lose the start
    // of a frame that ends inside the window. The stats therefore include packets dropped here.
    if (packet.ts_ms < lookback_start || packet.ts_ms > window_end) continue;
    const std::int32_t offset = clamp_offset(saturating_sub(packet.ts_ms, start_ms));
    for (auto& out : outputs) slice.records.push_back({offset, std::move(out)});
  }

  if (slice.records.empty()) return Unexpected(SliceBuildError{SliceBuildError::Kind::NoAllowlistedPackets});

  for (const auto& n : listed) {
    if (n.name.size() < 2) continue;
    // Names of two or three bytes would match by chance too often, so they are searched with their
    // length byte in front: "abc" becomes 03 61 62 63.
    std::string needle = n.name.size() >= 4 ? n.name : std::string(1, static_cast<char>(n.name.size())) + n.name;
    for (const auto& record : slice.records) {
      std::vector<std::uint8_t> expanded;
      // The search uses the collected packet bytes because LZ4 compression in a bundle record
      // could hide a name from a plain byte search.
      collect_packet_bytes(record.bytes, expanded, 0, true);
      if (contains(expanded, needle))
        return Unexpected(SliceBuildError{SliceBuildError::Kind::NameSurvived, n.name.size()});
    }
  }

  // A second check compares whole name fields with the list, which also covers the one-byte names
  // skipped above. It needs a locator and passes over damage messages.
  if (locator) {
    std::unordered_set<std::string> field_values;
    for (const auto& record : slice.records) {
      std::vector<std::vector<std::uint8_t>> messages;
      collect_packets(record.bytes, messages, 0, true);
      for (const auto& message : messages) {
        if (auto op = readable_opcode(message); op && is_damage_trio(op->opcode)) continue;
        for (auto [s, e] : locator(message)) {
          // Empty ranges are not collected, so an empty listed name cannot match.
          if (s < e && e <= message.size()) field_values.emplace(message.begin() + static_cast<long>(s), message.begin() + static_cast<long>(e));
        }
      }
    }
    for (const auto& n : listed)
      if (field_values.contains(n.name))
        return Unexpected(SliceBuildError{SliceBuildError::Kind::NameSurvived, n.name.size()});
  }

  // Adds the pseudonyms the blinder holds beyond the listed ones; try_emplace leaves ids already
  // in the table unchanged.
  for (const auto& [pseudonym, id] : builder.blinder().pseudonym_ids()) slice.pseudonyms.try_emplace(pseudonym, id);
  slice.stats = builder.stats();
  return slice;
}

Result<std::int64_t> fight_window_end(std::int64_t start_ms, std::int64_t duration_ms) {
  std::int64_t end = 0;
  // An overflowing end is reported as an error rather than saturated, since the caller's times
  // themselves do not fit.
  if (__builtin_add_overflow(start_ms, duration_ms, &end))
    return Err(fmt::format("the fight's time window (start {} ms, {} ms long) does not fit in 64-bit milliseconds",
                           start_ms, duration_ms));
  return end;
}

// Adapts locate_name_fields to the locator type by turning each range into a start and end pair.
NameFieldLocator game_name_field_locator() {
  return [](std::span<const std::uint8_t> message) {
    ByteSpanList out;
    for (const auto& r : locate_name_fields(message)) out.emplace_back(r.start, r.end);
    return out;
  };
}

Expected<EvidenceSlice, SliceBuildError> build_evidence_slice(
    std::span<const EvidencePacket> packets, std::int64_t start_ms, std::int64_t end_ms,
    const std::map<std::string, std::uint64_t>& names, const BlindKey& key) {
  return build_evidence_slice(packets, start_ms, end_ms, names, key, game_name_field_locator());
}

}  // namespace quorrix
