#pragma once
// Three small id sets built into the program: summon NPC codes, open-world map
// ids and skills that only restore a resource. Each is parsed once, on first use,
// and read without a lock afterwards.
#include <cstdint>
#include <string_view>

#include "base/hashing.hpp"
#include "base/result.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

using IdSet = HashSet<std::int32_t>;

// Reads a table text: {"<key>": [ids...], other members skipped} or [[ids...]];
// ids are integers in the signed 32-bit range; only white space may follow.
Result<IdSet> parse_id_table(std::string_view text, std::string_view key);

const IdSet& summon_npc_table();
const IdSet& overworld_map_table();
const IdSet& resource_skill_table();

bool is_summon_npc(std::uint32_t code);
bool is_overworld_map(std::uint32_t map_id);
bool is_resource_skill(std::uint32_t code);
// An NPC of the name table that is no player summon.
bool is_ordinary_npc(const NpcTable& npcs, std::uint32_t code);

}  // namespace quorrix
