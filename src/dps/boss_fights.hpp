#pragma once
// Finished boss and training-dummy fights taken as records for the history. The
// calculator's saved-fight marks remember which fights were already taken.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/fight_record.hpp"

namespace quorrix {

class DpsCalculator;

// Fights that are over (or every fight still running with `force`); short fights
// that may still run are left for a later call.
std::vector<FightRecord> snapshot_boss_fights(DpsCalculator& calc, bool force);

// Hides the middle of a name, counted in Unicode characters: "Aria" → "Ar*a".
std::string mask_name(std::string_view name);

// Distinct classes of the actors, without the empty one and "Unknown".
std::vector<std::string> collect_job_names(const std::vector<DetailsActorSummary>& actors);
std::vector<std::int32_t> collect_job_ids(const std::vector<DetailsActorSummary>& actors);

}  // namespace quorrix
