#pragma once
// Summons and their owners.
#include <cstdint>

#include "combat/data_storage.hpp"

namespace quorrix {

// The root owner of `entity` through `owners`: at most 16 links, stopping at a
// cycle; ids of 0 and below come back unchanged. Takes no lock: pass a locked or
// copied map.
std::int32_t resolve_summon_owner(std::int32_t entity, const HashMap<EntityId, EntityId>& owners);
inline EntityId resolve_summon_owner_id(EntityId entity, const HashMap<EntityId, EntityId>& owners) {
  return static_cast<EntityId>(resolve_summon_owner(static_cast<std::int32_t>(entity), owners));
}

// Links `summon` to `owner` and confirms it; false when nothing was written.
bool attach_summon_locked(StorageData& d, std::int32_t summon, std::int32_t owner);

}  // namespace quorrix
