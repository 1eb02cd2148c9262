#pragma once
// Hooks of the message handler for entity, summon and NPC spawn messages.
#include <cstddef>

#include "base/byte_reader.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {
class DataStorage;
}

namespace quorrix::hooks {

// Step 3, any message: a summon-owner record (0x8D04) at its start is applied.
// True when a record was found (the message then skips the periodic fallback).
bool summon_owner_record(DataStorage& storage, Bytes frame);

// Step 4, 0x3640 / 0x3641 with the payload at `pos`: summon spawn, owner link,
// NPC spawn. True when records were handled.
bool summon_link(DataStorage& storage, const NpcTable& npc_names, Bytes frame, std::size_t pos);

// Step 4, 0x3644 / 0x3645 with the payload at `pos`: an entity's name.
void entity_name(DataStorage& storage, Bytes frame, std::size_t pos);

}  // namespace quorrix::hooks
