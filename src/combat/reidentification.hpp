#pragma once
// Keeping the tables consistent when an entity id changes role. Both run inside
// the caller's write-locked section.
#include "combat/data_storage.hpp"

namespace quorrix {

// Drops the entity's role marks; a linked summon hands its rows, heals and held
// training-dummy ticks to its root owner and loses the link.
void forget_entity_locked(StorageData& d, EntityId entity);

// Drops rows of one player (or a player's summon) hitting another player, and the
// records left without rows.
void refresh_player_tables_locked(StorageData& d);

}  // namespace quorrix
