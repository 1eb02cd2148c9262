#include "capture/hooks/identity_hooks.hpp"

namespace quorrix::hooks {

// Empty until local-player identification, summons and the map rules are wired in.
void party_scope_identity(DataStorage&, std::uint32_t) {}
void own_stats_identity(DataStorage&, std::uint32_t) {}
void summon_muted(DataStorage&, std::uint32_t) {}
void map_id(DataStorage&, std::uint32_t) {}

}  // namespace quorrix::hooks
