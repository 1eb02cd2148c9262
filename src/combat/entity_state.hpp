#pragma once
// Hit points, deaths and the zone-change reset.
#include <cstdint>

#include "combat/data_storage.hpp"

namespace quorrix {

// Stores a maximum HP above 0, replacing any earlier one.
void set_max_hp(DataStorage& storage, EntityId entity, std::int32_t value);
// Current HP from an entity record; also keeps the one-HP and refill marks.
void record_entity_state(DataStorage& storage, EntityId entity, std::int32_t hp);
void mark_killed_in_combat(DataStorage& storage, EntityId entity);

// Ends the current fight on a zone change unless a fight is going on, the last
// zone reset was under 4 s ago or nothing was recorded; true when it reset.
bool on_zone_change(DataStorage& storage);

}  // namespace quorrix
