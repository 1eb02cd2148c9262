#pragma once
// The meter's rows: damage per person over the detail targets, merges of summons
// and unnamed entities into their owners, DPS, share and the party roster.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dps/meter_reads.hpp"
#include "dps/snapshot.hpp"
#include "dps/target_selection.hpp"

namespace quorrix {

// Trimmed, lower-cased nickname → class name; lives as long as the calculator.
using ClassMemory = std::map<std::string, std::string>;

std::optional<std::string> remembered_class(const ClassMemory& memory, std::string_view name);

// Fills rows, battle time, total damage and the dead-target rule into `out`
// (whose target facts are already set). False when no detail target has an
// actor row; `out` is then left untouched.
bool build_meter_rows(MeterReads& reads, const MeterCopies& copies, const Selection& selection,
                      ClassMemory& memory, DpsSnapshot& out);

struct RowSummary {
  std::string job;
  std::uint64_t skill_count = 0;
  std::uint32_t entity = 0;
  std::int64_t damage = 0;
};

// Inside a dungeon party: class name → the one entity that stands for the only
// party member of that class.
std::optional<std::map<std::string, std::uint32_t>> match_party_by_class(MeterReads& reads, std::int32_t dungeon,
                                                                         const std::vector<RowSummary>& rows);

inline constexpr std::int64_t kRosterLifetimeMs = 600'000;
inline constexpr std::uint32_t kPlaceholderBase = 90'000'000;

// Adds party members without a row and sets the supporter marks.
void apply_party_roster(MeterReads& reads, const ClassMemory& memory, DpsSnapshot& snapshot);

}  // namespace quorrix
