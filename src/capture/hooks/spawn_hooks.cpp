#include "capture/hooks/spawn_hooks.hpp"

namespace quorrix::hooks {

// Empty until the spawn and summon rules are wired in; they change nothing meanwhile.
bool summon_owner_record(DataStorage&, Bytes) { return false; }
bool summon_link(DataStorage&, const NpcTable&, Bytes, std::size_t) { return false; }
void entity_name(DataStorage&, Bytes, std::size_t) {}

}  // namespace quorrix::hooks
