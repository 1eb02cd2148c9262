#pragma once
// A finished boss or training-dummy fight, and the row of the history list.
// History files hold the pretty form; commands return the compact one.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/actor_summary.hpp"
#include "records/buff_track.hpp"
#include "records/json_writer.hpp"
#include "records/target_details.hpp"

namespace quorrix {

struct FightRecord {
  std::string id{};               // stem of the fight's files
  std::string boss_name{};
  std::int32_t target_id = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t duration_ms = 0;
  std::int32_t total_damage = 0;
  std::vector<std::string> jobs{};
  std::vector<std::int32_t> job_ids{};
  TargetDetailsResponse details{};
  std::vector<DetailsActorSummary> actors{};
  bool is_train = false;
  std::string app_version{};
  std::int32_t mob_code = 0;
  std::int32_t dungeon_id = 0;
  std::uint16_t server_id = 0;
  // Absent is not the same as empty: absent is not written, empty is written as [].
  // null reads as absent.
  std::optional<std::vector<BuffTrack>> buffs{};

  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  static Result<FightRecord> from_json(std::string_view text);
  static Result<FightRecord> from_value(const nlohmann::json& value);
  static Result<FightRecord> from_value(const nlohmann::ordered_json& value);

  bool operator==(const FightRecord&) const = default;
};

struct FightSummary {
  std::string id{};
  std::string boss_name{};
  std::int32_t target_id = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t duration_ms = 0;
  std::int32_t total_damage = 0;
  std::vector<std::string> jobs{};
  std::vector<std::int32_t> job_ids{};
  bool is_train = false;
  bool is_live = false;
  std::string app_version{};
  std::int32_t mob_code = 0;
  std::int32_t dungeon_id = 0;
  std::vector<std::string> member_jobs{};

  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  // Reads a summary, or a stored FightRecord text as one (its other members skipped).
  static Result<FightSummary> from_json(std::string_view text);
  static Result<FightSummary> from_value(const nlohmann::json& value);
  static Result<FightSummary> from_value(const nlohmann::ordered_json& value);
  // One compact array, elements in list order.
  static std::string list_to_json(const std::vector<FightSummary>& list);

  bool operator==(const FightSummary&) const = default;
};

}  // namespace quorrix
