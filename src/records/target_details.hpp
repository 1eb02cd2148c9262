#pragma once
// The per-target skill breakdown of one fight: the answer of the details view and
// the `details` of a fight record. Entity ids and skill codes are kept bit for bit
// in signed 32-bit fields.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/json_writer.hpp"

namespace quorrix {

struct PingPoint {
  std::int64_t ts_ms = 0;   // ms since 1970
  std::int32_t ping_ms = 0;

  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  static Result<PingPoint> from_json(std::string_view text);
  static Result<PingPoint> from_value(const nlohmann::json& value);
  static Result<PingPoint> from_value(const nlohmann::ordered_json& value);

  bool operator==(const PingPoint&) const = default;
};

// One row per actor and skill. Read also accepts the earlier names `smite`
// (for `regeneration`) and `powershard` (for `perfectBlock`); they are never written.
struct DetailSkillEntry {
  std::int32_t actor_id = 0;
  std::int32_t code = 0;
  std::string name{};
  std::int32_t time = 0;            // hits
  std::int32_t dmg = 0;             // amount healed in a heal row
  std::int32_t multi_hit_count = 0;
  std::int32_t multi_hit_damage = 0;
  std::int32_t multi_hit_hits = 0;
  std::int32_t min_dmg = 0;
  std::int32_t max_dmg = 0;
  std::int32_t crit = 0;
  std::int32_t shield_block = 0;
  std::int32_t parry = 0;
  std::int32_t back = 0;
  std::int32_t frontal = 0;
  std::int32_t perfect = 0;
  std::int32_t double_hit = 0;      // "double"
  std::int32_t iron_wall = 0;
  std::int32_t regeneration = 0;
  std::int32_t perfect_block = 0;
  std::int32_t miss = 0;
  std::int32_t resist = 0;
  std::int32_t regen = 0;
  std::string job{};
  bool is_dot = false;
  std::vector<std::int64_t> hit_timestamps{};  // ms from the fight's start
  std::vector<bool> specs{};

  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  static Result<DetailSkillEntry> from_json(std::string_view text);
  static Result<DetailSkillEntry> from_value(const nlohmann::json& value);
  static Result<DetailSkillEntry> from_value(const nlohmann::ordered_json& value);

  bool operator==(const DetailSkillEntry&) const = default;
};

struct TargetDetailsResponse {
  std::int32_t target_id = 0;
  std::int32_t max_hp = 0;
  std::int32_t total_target_damage = 0;
  std::int64_t battle_time = 0;     // ms
  std::int64_t start_time = 0;      // ms since 1970 of the first hit
  std::vector<DetailSkillEntry> skills{};
  std::vector<PingPoint> ping_history{};
  std::vector<DetailSkillEntry> heal_skills{};

  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  static Result<TargetDetailsResponse> from_json(std::string_view text);
  static Result<TargetDetailsResponse> from_value(const nlohmann::json& value);
  static Result<TargetDetailsResponse> from_value(const nlohmann::ordered_json& value);

  bool operator==(const TargetDetailsResponse&) const = default;
};

}  // namespace quorrix
