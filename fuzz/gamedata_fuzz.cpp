// Game-data text through every loader of the game data folder and the built-in
// tables: the buff catalogue, the id tables, the skill and NPC name tables. The
// first byte picks the loader; the look-ups then read what it kept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "combat/abnormal_tracker.hpp"
#include "gamedata/lookup.hpp"
#include "gamedata/tables.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto catalog = quorrix::load_abnormal_catalog(text);
      (void)catalog.size();
      break;
    }
    case 1: {
      for (std::string_view key : {"npcs", "maps", "skills"}) (void)quorrix::parse_id_table(text, key);
      break;
    }
    case 2: {
      quorrix::SkillNameTable skills;
      quorrix::load_skill_names(skills, text);
      for (const auto& [code, name] : skills.copy()) {
        (void)quorrix::skill_name(skills, static_cast<std::uint32_t>(code));
        (void)quorrix::skill_name_with_fallback(skills, static_cast<std::uint32_t>(code) + 1);
      }
      break;
    }
    default: {
      quorrix::NpcTable npcs;
      quorrix::load_npc_table(npcs, text);
      for (const auto& [code, entry] : npcs.copy()) {
        const auto c = static_cast<std::uint32_t>(code);
        (void)quorrix::npc_name(npcs, c);
        (void)quorrix::npc_dungeon_id(npcs, c);
        (void)quorrix::npc_is_boss(npcs, c);
        (void)quorrix::npc_is_dummy(npcs, c);
        (void)quorrix::is_ordinary_npc(npcs, c);
      }
    }
  }
  return 0;
}
