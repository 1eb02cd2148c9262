#include "combat/summons.hpp"

#include <array>
#include <algorithm>

#include "combat/reidentification.hpp"

namespace quorrix {

std::int32_t resolve_summon_owner(std::int32_t entity, const HashMap<EntityId, EntityId>& owners) {
  if (entity <= 0) return entity;
  std::array<std::int32_t, 17> visited{};
  std::size_t seen = 0;
  std::int32_t current = entity;
  for (int steps = 0;;) {
    if (std::find(visited.begin(), visited.begin() + seen, current) != visited.begin() + seen) return current;
    visited[seen++] = current;
    auto it = owners.find(static_cast<EntityId>(current));
    if (it == owners.end()) return current;
    auto next = static_cast<std::int32_t>(it->second);
    if (next <= 0) return current;
    current = next;
    if (++steps == 16) return current;
  }
}

bool attach_summon_locked(StorageData& d, std::int32_t summon, std::int32_t owner) {
  if (owner == summon || summon < 1 || owner < 1) return false;
  const auto s = static_cast<EntityId>(summon);
  const auto o = static_cast<EntityId>(owner);
  auto it = d.summon_owners.find(s);
  if (it != d.summon_owners.end() && it->second == o && d.confirmed_summons.contains(s)) return false;
  if (resolve_summon_owner(owner, d.summon_owners) == summon) return false;
  if (it != d.summon_owners.end() && it->second != o) forget_entity_locked(d, s);
  d.confirmed_summons.insert(s);
  d.players.erase(s);
  d.summon_owners[s] = o;
  refresh_player_tables_locked(d);
  return true;
}

}  // namespace quorrix
