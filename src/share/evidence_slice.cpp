/*
 * Turns an EvidenceSlice into one byte vector and builds the length-prefixed frames its records
 * hold. The serializer writes the magic, version, opcode list, pseudonym table and records in that
 * order, and leaves out entries that would not fit their length fields. The frame encoders work
 * apart from it: encode_compressed_frame and wrap_record_span each build a payload and let
 * encode_frame add the prefix.
 */
#include "share/evidence_slice.hpp"

#include <lz4.h>

#include <algorithm>
#include <limits>

#include "base/byte_reader.hpp"
#include "base/logger.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::evidence_slice";

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) { append_le(out, v, 2); }
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { append_le(out, v, 4); }
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { append_le(out, v, 8); }

}  // namespace

std::vector<std::uint8_t> serialize_evidence_slice(const EvidenceSlice& slice) {
  std::vector<std::uint8_t> out;
  // Only a size hint: the kept bytes are capped at 1 GiB so a huge count cannot demand a huge
  // allocation up front, and the vector still grows if needed.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slice.stats.bytes_kept, 1u << 30)) + 256);
  out.insert(out.end(), {'Q', 'X', 'E', 'S'});
  put_u16(out, kSliceFormatVersion);
  put_u16(out, static_cast<std::uint16_t>(kSliceAllowlist.size()));
  for (auto op : kSliceAllowlist) put_u16(out, op);

  // std::map orders keys bytewise (std::string compares as unsigned char), a
  // prefix first: exactly the order of the table.
  std::vector<const std::pair<const std::string, std::uint64_t>*> entries;
  entries.reserve(std::min(slice.pseudonyms.size(), kMaxPseudonyms));
  std::size_t too_long = 0;
  for (const auto& entry : slice.pseudonyms) {
    // Checked before the count limit, so an over-long key does not use up a table slot.
    if (entry.first.size() > kMaxPseudonymKey) {
      ++too_long;
      continue;
    }
    if (entries.size() == kMaxPseudonyms) break;
    entries.push_back(&entry);
  }
  // Over-long keys after the break are counted here, so the total still holds. With 65,540 keys,
  // two of them over-long and early, 65,535 are written and 3 are over the limit.
  std::size_t over_count = slice.pseudonyms.size() - too_long - entries.size();
  if (too_long > 0 || over_count > 0)
    logging::debug(kTarget, "Left {} pseudonym(s) out of the slice table ({} over 255 bytes, {} over the count limit)",
                   too_long + over_count, too_long, over_count);
  put_u16(out, static_cast<std::uint16_t>(entries.size()));
  for (const auto* entry : entries) {
    out.push_back(static_cast<std::uint8_t>(entry->first.size()));
    out.insert(out.end(), entry->first.begin(), entry->first.end());
    put_u64(out, entry->second);
  }

  // The record count is known only after filtering, so a zero is written now and patched at the
  // end. An index is kept because the vector may reallocate meanwhile.
  std::size_t count_at = out.size();
  put_u32(out, 0);
  std::uint32_t written = 0;
  std::size_t dropped = 0;
  for (const auto& record : slice.records) {
    if (record.bytes.size() > kMaxSliceRecordFrame ||
        written == std::numeric_limits<std::uint32_t>::max()) {
      ++dropped;
      continue;
    }
    // A record from before the fight has a negative offset, stored as two's complement: -1 becomes
    // FF FF FF FF.
    put_u32(out, static_cast<std::uint32_t>(record.time_offset_ms));
    put_u16(out, static_cast<std::uint16_t>(record.bytes.size()));
    out.insert(out.end(), record.bytes.begin(), record.bytes.end());
    ++written;
  }
  if (dropped > 0) logging::debug(kTarget, "Left {} over-long record(s) out of the slice", dropped);
  store_le(out, count_at, written, 4);
  return out;
}

std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + 5);
  // A 200-byte payload gets the value 204, written as CC 01. A 32-bit varint takes at most five
  // bytes, which the reserve allows for.
  append_varint(out, static_cast<std::uint32_t>(payload.size() + 4));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> encode_compressed_frame(std::span<const std::uint8_t> content) {
  // The bound is LZ4's worst-case output size, so the compressor has room even for data that does
  // not shrink; the body is cut to the real size afterwards.
  const int bound = LZ4_compressBound(static_cast<int>(content.size()));
  std::vector<std::uint8_t> body(6 + static_cast<std::size_t>(std::max(bound, 0)));
  body[0] = 0xFF;
  body[1] = 0xFF;
  store_le(body, 2, content.size(), 4);
  int packed = 0;
  if (bound > 0)
    packed = LZ4_compress_default(reinterpret_cast<const char*>(content.data()),
                                  reinterpret_cast<char*>(body.data() + 6),
                                  static_cast<int>(content.size()), bound);
  body.resize(6 + static_cast<std::size_t>(std::max(packed, 0)));
  return encode_frame(body);
}

std::vector<std::uint8_t> wrap_record_span(std::span<const std::uint8_t> bytes, std::size_t start,
                                           std::size_t end) {
  // The end is clamped first and the start then against it, so the length cannot go negative. For
  // 10 bytes, a span of 12 to 20 becomes 10 to 10 and only the opcode is framed.
  end = std::min(end, bytes.size());
  start = std::min(start, end);
  std::vector<std::uint8_t> payload;
  payload.reserve(2 + end - start);
  put_u16(payload, kRescuedSpanOpcode);
  payload.insert(payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
  return encode_frame(payload);
}

}  // namespace quorrix
