#pragma once
// The evidence slice byte format ("QXES", version 2) and the frame encoders the
// slice builder uses for its records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quorrix {

inline constexpr std::uint16_t kSliceFormatVersion = 2;
inline constexpr std::uint16_t kRescuedSpanOpcode = 0x9DE5;
// Opcodes a slice may carry, in the order the slice header lists them.
inline constexpr std::array<std::uint16_t, 16> kSliceAllowlist = {
    0x3804, 0x3805, 0x921B, 0x8D04, 0x3623, 0x3621, 0x3641, 0x3642,
    0x3640, 0x3644, 0x3645, 0x3633, 0x9702, 0x382A, 0x382B, 0x382C};

struct SliceRecord {
  std::int32_t time_offset_ms = 0;
  std::vector<std::uint8_t> bytes;  // one complete game frame
};

struct SliceStats {
  std::uint64_t packets_seen = 0;
  std::uint64_t packets_kept = 0;
  std::uint64_t bytes_seen = 0;
  std::uint64_t bytes_kept = 0;
  std::uint64_t names_blinded = 0;
  std::uint64_t compressed_frames = 0;
};

struct EvidenceSlice {
  std::vector<SliceRecord> records;
  std::map<std::string, std::uint64_t> pseudonyms;  // pseudonym text -> character id
  SliceStats stats;
};

// Largest frame a record can hold (its length field is 16 bits).
inline constexpr std::size_t kMaxSliceRecordFrame = 65535;
inline constexpr std::size_t kMaxPseudonymKey = 255;
inline constexpr std::size_t kMaxPseudonyms = 65535;

// Writes the slice. The format has no escape for over-wide fields, so a record
// whose frame exceeds 65,535 bytes, a pseudonym longer than 255 bytes, and any
// pseudonym beyond the 65,535th (in key order) are left out with a debug line;
// no length field is ever truncated.
std::vector<std::uint8_t> serialize_evidence_slice(const EvidenceSlice& slice);

// LEB128(payload length + 4) followed by the payload.
std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> payload);
// A compressed bundle frame: FF FF, u32 content length, one raw LZ4 block.
std::vector<std::uint8_t> encode_compressed_frame(std::span<const std::uint8_t> content);
// A rescued span framed behind the rescued-span opcode.
std::vector<std::uint8_t> wrap_record_span(std::span<const std::uint8_t> bytes, std::size_t start,
                                           std::size_t end);

}  // namespace quorrix
