#pragma once
// Buff and debuff rows of one fight: on the target itself and on the players who
// fought it (their summons' effects marked as such), over the fight's window.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "records/actor_summary.hpp"
#include "records/buff_track.hpp"

namespace quorrix {

class DataStorage;
class DpsCalculator;

struct FightBuffs {
  std::int32_t target_id = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t duration_ms = 0;
  std::vector<BuffTrack> buffs;

  std::string to_json() const;  // compact
};

// None when the combat state has no record of the target.
std::optional<FightBuffs> build_fight_buffs(DpsCalculator& calc, std::uint32_t target);

std::vector<BuffTrack> target_buff_tracks(DataStorage& storage, std::uint32_t target, std::int64_t from,
                                          std::int64_t to, const std::unordered_set<std::uint32_t>& actors);
// The actors are the summaries' ids above 0.
std::vector<BuffTrack> fight_buff_tracks(DataStorage& storage, std::uint32_t target, std::int64_t from,
                                         std::int64_t to, const std::vector<DetailsActorSummary>& actors);

}  // namespace quorrix
