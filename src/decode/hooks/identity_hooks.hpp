#pragma once
// Hooks of the short messages whose effect belongs to the identity side of the
// combat state. The handler has decoded and range-checked the ids.
#include <cstdint>

namespace quorrix {
class DataStorage;
}

namespace quorrix::hooks {

void party_scope_identity(DataStorage& storage, std::uint32_t entity);  // 0x3806
void own_stats_identity(DataStorage& storage, std::uint32_t entity);    // 0x364A
void summon_muted(DataStorage& storage, std::uint32_t entity);          // 0x3642, state 7
void map_id(DataStorage& storage, std::uint32_t map_id);                // 0x3621

}  // namespace quorrix::hooks
