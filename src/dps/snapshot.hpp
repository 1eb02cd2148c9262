#pragma once
// The live meter payload of "dps-update" and get_dps_snapshot.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrix {

enum class TargetMode : std::uint8_t {
  BossTargets = 0,
  MostDamage = 1,
  MostRecent = 2,
  LastHitByMe = 3,
  AllTargets = 4,
  TrainTargets = 5,
};

// Exact, case-sensitive names; any other text (lastHitByMe's own name included)
// selects LastHitByMe.
TargetMode parse_target_mode(std::string_view name);
std::string_view target_mode_name(TargetMode mode);

struct DpsRow {
  std::string job;
  double dps = 0.0;
  double amount = 0.0;
  double damage_contribution = 0.0;
  std::string nickname;
  std::int64_t combat_power = 0;
  bool is_supporter = false;
  bool operator==(const DpsRow&) const = default;
};

struct DpsSnapshot {
  // Keyed by row id (an entity id or a roster placeholder); written as signed 32-bit.
  std::map<std::uint32_t, DpsRow> rows;
  std::string target_name;
  std::string target_mode = "bossTargets";
  std::int32_t target_id = 0;
  std::vector<std::int32_t> detail_target_ids;
  std::int64_t battle_time = 0;
  std::optional<std::int64_t> local_player_id;
  std::int64_t target_max_hp = 0;
  std::int64_t target_total_damage = 0;
  std::int64_t target_current_hp = -1;
  bool target_is_boss = false;
  std::int32_t target_mob_code = 0;
  std::int32_t dungeon_id = 0;
  bool operator==(const DpsSnapshot&) const = default;
};

DpsSnapshot empty_snapshot();

// Compact JSON, members in the order the page expects; non-finite doubles as null.
std::string dps_snapshot_json(const DpsSnapshot& snapshot);

// Double to signed 64-bit: not finite → 0, beyond the range → saturated,
// otherwise cut toward zero.
std::int64_t saturating_i64(double v);

}  // namespace quorrix
