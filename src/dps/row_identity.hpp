#pragma once
// One row per person: summons count for their root owner, and entities that
// share a display name are counted under one canonical row id.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "dps/meter_reads.hpp"

namespace quorrix {

using DamageMap = std::map<std::uint32_t, std::int64_t>;  // entity id → damage
using NameIndex = std::unordered_map<std::string, std::uint32_t>;

// Root owner through the summon links (at most 16 steps, cycles stop the walk).
std::uint32_t root_owner(std::uint32_t entity, const OwnerCopy& owners);

// Own nickname, else the root owner's, else the id as signed 32-bit decimal.
std::string display_name_of(std::uint32_t entity, const NicknameCopy& nicknames, const OwnerCopy& owners);

NameIndex build_name_index(const DamageMap& damage, const OwnerCopy& owners, const NicknameCopy& nicknames,
                           std::optional<std::uint32_t> local_player);

// The row an entity's damage is counted in; none for owners below 1.
struct RowKey {
  std::uint32_t row_id = 0;
  std::string name;
};
std::optional<RowKey> row_key_of(std::uint32_t entity, const NameIndex& index, const NicknameCopy& nicknames,
                                 const OwnerCopy& owners);

inline bool positive_id(std::uint32_t id) { return static_cast<std::int32_t>(id) >= 1; }

}  // namespace quorrix
