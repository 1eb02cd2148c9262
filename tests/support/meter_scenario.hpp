#pragma once
// Meter scenarios written as JSON and fed through the real recording operations
// of the combat state, so calculator tests read like the rules they check.
//
// {
//   "npcs":      {"2000001": {"name": "Boss", "boss": true, "dummy": false, "dungeon": 0}},
//   "mobs":      {"9001": 2000001},                 entity → NPC code
//   "local":     100,                               local player's entity id
//   "dungeon":   0,
//   "nicknames": {"100": "Aria"},
//   "summons":   {"500": 100},                      summon → owner
//   "marked":    [300],                             marked as summons by spawn data
//   "scalars":   {"700": [5000]},                   power scalars per actor
//   "party":     {"at": 1000, "rows": [{"name": "Aria", "class": 2, "power": 1200,
//                 "dbid": 0, "server": 0, "slot": 0}]},
//   "hp":        {"9001": {"max": 500000, "current": 20000, "killed": true}},
//   "hits":      [{"t": 1000, "actor": 100, "target": 9001, "skill": 14010000, "dmg": 500}]
// }
//
// Every section is optional. Hits run under the clock override at their time "t"
// (ms); the other sections are applied before the hits, except "hp", "party"
// (at its "at" time) and "killed" marks, which follow them.
#include <memory>
#include <string_view>

#include "combat/data_storage.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix::testing {

struct MeterWorld {
  std::shared_ptr<DataStorage> storage = std::make_shared<DataStorage>();
  std::shared_ptr<NpcTable> npcs = std::make_shared<NpcTable>();
  std::shared_ptr<SkillNameTable> skills = std::make_shared<SkillNameTable>();
};

// Applies the scenario to `world` (it may already hold earlier scenarios).
void apply_scenario(MeterWorld& world, std::string_view json);
MeterWorld scenario(std::string_view json);

// Records one hit under the clock override at its time.
void record_hit(DataStorage& storage, std::int64_t t, std::uint32_t actor, std::uint32_t target,
                std::uint32_t skill, std::int32_t damage);

}  // namespace quorrix::testing
