#pragma once
// Finding an actor's row when the target is not known, and the membership test
// of the stream processor. ActorStats::merge is defined beside these.
#include <cstdint>

#include "combat/data_storage.hpp"

namespace quorrix {

// The actor's row in the preferred target when asked and present, else its row
// with the latest last hit (smaller target id on a tie); never creates one.
ActorStats* find_actor_row(StorageData& d, EntityId actor, bool prefer, EntityId preferred_target);
const ActorStats* find_actor_row(const StorageData& d, EntityId actor, bool prefer, EntityId preferred_target);

// Has a row in some target, is a target, or is a summon.
bool is_known_combatant(const DataStorage& storage, EntityId entity);
bool is_known_combatant_locked(const StorageData& d, EntityId entity);

}  // namespace quorrix
