#pragma once
// Cuts the evidence of one fight out of captured client packets: allow-listed
// frames, rescued record spans, every character name blinded.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "base/result.hpp"
#include "pipeline/evidence_ring.hpp"
#include "share/evidence_slice.hpp"
#include "share/name_blinder.hpp"

namespace quorrix {

struct SliceBuildError {
  enum class Kind { NoAllowlistedPackets, NameSurvived } kind;
  std::uint64_t name_length = 0;  // NameSurvived
  std::string text() const;
};

inline constexpr std::int64_t kSliceLeadMs = 60'000;
inline constexpr std::int64_t kSliceTailMs = 15'000;
inline constexpr std::int64_t kSliceLookbackMs = 1'860'000;

// The end of a fight's window, start + duration. An end past the 64-bit range
// cannot be represented and is refused: "the fight's time window (start {} ms,
// {} ms long) does not fit in 64-bit milliseconds". The widened windows the
// builder derives from it stop at the ends of the range.
Result<std::int64_t> fight_window_end(std::int64_t start_ms, std::int64_t duration_ms);

Expected<EvidenceSlice, SliceBuildError> build_evidence_slice(
    std::span<const EvidencePacket> packets, std::int64_t start_ms, std::int64_t end_ms,
    const std::map<std::string, std::uint64_t>& names, const BlindKey& key, const NameFieldLocator& locator);

// The same with the game's own name-field locator.
Expected<EvidenceSlice, SliceBuildError> build_evidence_slice(
    std::span<const EvidencePacket> packets, std::int64_t start_ms, std::int64_t end_ms,
    const std::map<std::string, std::uint64_t>& names, const BlindKey& key);
NameFieldLocator game_name_field_locator();

// Record spans of damage and spawn records sitting inside a frame, framed.
std::vector<std::vector<std::uint8_t>> scan_record_spans(std::span<const std::uint8_t> frame, bool context_only);

}  // namespace quorrix
