/*
 * Converts the meter's snapshot and its target mode into their outside forms. Mode names go both
 * ways, while the snapshot is only written, as JSON. Its members keep the order in which they are
 * assigned, and the rows follow ascending unsigned ids.
 */
#include "dps/snapshot.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace quorrix {

TargetMode parse_target_mode(std::string_view name) {
  if (name == "bossTargets") return TargetMode::BossTargets;
  if (name == "mostDamage") return TargetMode::MostDamage;
  if (name == "mostRecent") return TargetMode::MostRecent;
  if (name == "allTargets") return TargetMode::AllTargets;
  if (name == "trainTargets") return TargetMode::TrainTargets;
  return TargetMode::LastHitByMe;
}

std::string_view target_mode_name(TargetMode mode) {
  switch (mode) {
    case TargetMode::BossTargets: return "bossTargets";
    case TargetMode::MostDamage: return "mostDamage";
    case TargetMode::MostRecent: return "mostRecent";
    case TargetMode::LastHitByMe: return "lastHitByMe";
    case TargetMode::AllTargets: return "allTargets";
    case TargetMode::TrainTargets: return "trainTargets";
  }
  // Reached only by a value outside the enumerators; it gives the mode that parse_target_mode
  // falls back to.
  return "lastHitByMe";
}

// The member initialisers supply the values, so the mode is "bossTargets" and the target's current
// HP is -1, not 0.
DpsSnapshot empty_snapshot() { return DpsSnapshot{}; }

std::int64_t saturating_i64(double v) {
  // Must come first: a NaN fails both comparisons below and would reach the cast, where its result
  // is undefined. Infinity gives 0 as well, not a limit.
  if (!std::isfinite(v)) return 0;
  // The next double above 9.223372036854775e18 is 2^63, the first value out of range.
  if (v > 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is exact as a double and still in range, so only values below it are cut off.
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string dps_snapshot_json(const DpsSnapshot& s) {
  using nlohmann::ordered_json;
  ordered_json rows = ordered_json::object();
  for (const auto& [id, r] : s.rows) {
    ordered_json row;
    row["job"] = r.job;
    row["dps"] = r.dps;
    row["amount"] = r.amount;
    row["damageContribution"] = r.damage_contribution;
    row["nickname"] = r.nickname;
    row["combatPower"] = r.combat_power;
    row["isSupporter"] = r.is_supporter;
    rows[std::to_string(static_cast<std::int32_t>(id))] = std::move(row);
  }
  ordered_json j;
  j["map"] = std::move(rows);
  j["targetName"] = s.target_name;
  j["targetMode"] = s.target_mode;
  j["targetId"] = s.target_id;
  j["detailTargetIds"] = s.detail_target_ids;
  j["battleTime"] = s.battle_time;
  // Without a local player the member is still written, as null.
  j["localPlayerId"] = s.local_player_id ? ordered_json(*s.local_player_id) : ordered_json(nullptr);
  j["targetMaxHp"] = s.target_max_hp;
  j["targetTotalDamage"] = s.target_total_damage;
  j["targetCurrentHp"] = s.target_current_hp;
  j["targetIsBoss"] = s.target_is_boss;
  j["targetMobCode"] = s.target_mob_code;
  j["dungeonId"] = s.dungeon_id;
  // Names come from the network and may hold broken UTF-8; replace rather than throw.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace quorrix
