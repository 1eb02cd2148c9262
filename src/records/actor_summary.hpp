#pragma once
// One actor (player) of a fight: identity, class and a few totals, as the details
// context and fight records carry it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/json_writer.hpp"

namespace quorrix {

struct DetailsActorSummary {
  std::int32_t actor_id = 0;
  std::string nickname{};
  std::string job{};               // class name, or empty
  std::int32_t job_id = 0;
  std::int64_t party_heal = 0;
  std::int64_t regen = 0;
  std::int64_t damage_received = 0;
  std::int32_t hits_received = 0;
  std::uint64_t dbid = 0;          // 0 = none
  std::uint16_t server_id = 0;     // 0 = none
  bool is_supporter = false;
  std::int32_t level = 0;
  std::int32_t gear_score = 0;
  std::int64_t combat_power = 0;

  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  static Result<DetailsActorSummary> from_json(std::string_view text);
  static Result<DetailsActorSummary> from_value(const nlohmann::json& value);
  static Result<DetailsActorSummary> from_value(const nlohmann::ordered_json& value);

  bool operator==(const DetailsActorSummary&) const = default;
};

}  // namespace quorrix
