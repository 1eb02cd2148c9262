#pragma once
// Players, NPC codes and the player class of a skill code.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "combat/data_storage.hpp"

namespace quorrix {

// The class whose skills use this code, or kNoClass. Pure arithmetic: it runs for
// every recorded hit.
constexpr ClassId class_from_skill_code(std::uint32_t code) {
  if ((code >= 100'510 && code <= 103'500) || (code >= 109'300 && code <= 109'362)) return 6;
  if (code < 10'000'000 || code > 19'999'999) return kNoClass;
  const std::uint32_t p = code / 1'000'000;
  const std::uint32_t d = (code / 10'000) % 100;
  if (d == 0) {
    const std::uint32_t e = (code / 100) % 100;
    return (p == 16 && e >= 11 && e <= 13) ? ClassId{6} : kNoClass;
  }
  switch (p) {
    case 11: return 0;
    case 12: return 1;
    case 13: return 3;
    case 14: return 2;
    case 15: return 4;
    case 17: return 5;
    case 18: return 7;
    case 19: return 8;
    case 16: {
      if (d <= 8) return 6;
      if (d <= 13 || d > 80) return kNoClass;
      // d = 14..80: the element-spirit skill families.
      constexpr std::array<std::uint8_t, 67> kFamily = [] {
        std::array<std::uint8_t, 67> t{};
        for (int v : {14, 15, 17, 19, 21, 22, 23, 24, 25, 26, 30, 31, 32, 34, 35, 36, 37,
                      70, 71, 72, 73, 74, 75, 76, 80}) {
          t[v - 14] = 1;
        }
        return t;
      }();
      return kFamily[d - 14] ? ClassId{6} : kNoClass;
    }
    default: return kNoClass;
  }
}

// The stored class name ("검성" for 0 …), none for kNoClass and other values.
std::optional<std::string_view> class_name(ClassId id);

bool is_player(const DataStorage& storage, EntityId entity);
// Records the entity as a mob with this NPC code and withdraws it from the players.
void unclassify_npc(DataStorage& storage, EntityId entity, std::uint32_t code);
void unclassify_npc_locked(StorageData& d, EntityId entity, std::uint32_t code);
bool has_mob_code(const DataStorage& storage, EntityId entity);
std::optional<std::uint32_t> mob_code_of(const DataStorage& storage, EntityId entity);

}  // namespace quorrix
