/*
 * Passes each identity event from the decoder straight to the combat function that applies it. No
 * state or check lives here: mute_summon, for one, itself ignores an entity without an owner.
 */
#include "decode/hooks/identity_hooks.hpp"

#include "combat/local_player.hpp"
#include "combat/party.hpp"
#include "combat/summons.hpp"

namespace quorrix::hooks {

void party_scope_identity(DataStorage& storage, std::uint32_t entity) {
  identify_local_player_from_party_scope(storage, entity);
}
void own_stats_identity(DataStorage& storage, std::uint32_t entity) {
  identify_local_player_from_own_stats(storage, entity);
}
void summon_muted(DataStorage& storage, std::uint32_t entity) { mute_summon(storage, entity); }
void map_id(DataStorage& storage, std::uint32_t map_id) { set_map(storage, map_id); }

}  // namespace quorrix::hooks
