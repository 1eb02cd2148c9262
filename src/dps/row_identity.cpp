/*
 * Decides which row an entity's damage belongs to. Each entity is led to its root owner, the owner
 * gets a display name, and build_name_index picks one id for each name; row_key_of repeats these
 * steps and looks the name up. Both need the same owner and nickname tables, or the names they
 * form would not meet.
 */
#include "dps/row_identity.hpp"

#include "combat/summons.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace quorrix {

std::uint32_t root_owner(std::uint32_t entity, const OwnerCopy& owners) {
  return resolve_summon_owner_id(entity, owners);
}

std::string display_name_of(std::uint32_t entity, const NicknameCopy& nicknames, const OwnerCopy& owners) {
  if (auto it = nicknames.find(entity); it != nicknames.end()) return it->second;
  if (!nicknames.empty()) {
    if (auto it = nicknames.find(root_owner(entity, owners)); it != nicknames.end()) return it->second;
  }
  // An id with the top bit set comes out negative: 4294967295 is written as -1.
  return std::to_string(static_cast<std::int32_t>(entity));
}

// Picks the id for a name in three steps: the local player if among its owners, else the first
// owner whose own nickname is that name, else the owner with the most damage.
NameIndex build_name_index(const DamageMap& damage, const OwnerCopy& owners, const NicknameCopy& nicknames,
                           std::optional<std::uint32_t> local_player) {
  // name → (owner → summed damage), owners in the order first met.
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::int64_t>>> groups;
  for (const auto& [entity, amount] : damage) {
    const std::uint32_t owner = root_owner(entity, owners);
    if (!positive_id(owner)) continue;
    auto& ids = groups[display_name_of(owner, nicknames, owners)];
    auto it = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == owner; });
    if (it == ids.end()) {
      ids.emplace_back(owner, amount);
    } else {
      it->second += amount;
    }
  }
  NameIndex index;
  for (const auto& [name, ids] : groups) {
    std::optional<std::uint32_t> chosen;
    if (local_player) {
      for (const auto& [id, sum] : ids) {
        if (id == *local_player) chosen = id;
      }
    }
    if (!chosen && !nicknames.empty()) {
      for (const auto& [id, sum] : ids) {
        auto it = nicknames.find(id);
        if (it != nicknames.end() && it->second == name) {
          chosen = id;
          break;
        }
      }
    }
    if (!chosen) {
      const std::pair<std::uint32_t, std::int64_t>* best = nullptr;
      for (const auto& entry : ids) {
        // On equal damage the later owner wins: sums of 500, 800 and 800 pick the third. A group
        // is created together with its first owner, so `best` is set after the loop.
        if (best == nullptr || !(best->second > entry.second)) best = &entry;
      }
      chosen = best->first;
    }
    index.emplace(name, *chosen);
  }
  return index;
}

std::optional<RowKey> row_key_of(std::uint32_t entity, const NameIndex& index, const NicknameCopy& nicknames,
                                 const OwnerCopy& owners) {
  const std::uint32_t owner = root_owner(entity, owners);
  if (!positive_id(owner)) return std::nullopt;
  RowKey key{owner, display_name_of(owner, nicknames, owners)};
  // A name missing from the index keeps the root owner as its row id.
  if (auto it = index.find(key.name); it != index.end()) key.row_id = it->second;
  return key;
}

}  // namespace quorrix
