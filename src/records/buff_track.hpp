#pragma once
// The timeline of one buff or debuff on one entity, as fight records and the
// details view carry it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/json_writer.hpp"

namespace quorrix {

struct BuffTrack {
  std::int32_t on = 0;       // entity the effect is on
  bool summon = false;       // the entity is a summon
  std::uint32_t id = 0;      // abnormal id
  std::int32_t by = 0;       // caster
  std::uint32_t skill = 0;   // skill that applied it, 0 = none
  bool passive = false;
  std::string segs{};        // "start,end,stacks,endCode;..." per segment
  std::int64_t up = 0;       // ms the effect was on within the fight

  // `summon`, `skill`, `passive` and `segs` are left out while they hold their defaults.
  void write_json(JsonWriter& w) const;
  std::string to_json() const;
  std::string to_json_pretty() const;
  static Result<BuffTrack> from_json(std::string_view text);
  static Result<BuffTrack> from_value(const nlohmann::json& value);
  static Result<BuffTrack> from_value(const nlohmann::ordered_json& value);

  bool operator==(const BuffTrack&) const = default;
};

}  // namespace quorrix
