/*
 * Looks up class names, player status and NPC codes, and turns a supposed player into a mob. That
 * change also takes the entity's damage out of every target, so totals keep matching their rows.
 */
#include "combat/players.hpp"

#include "base/arith.hpp"
#include "base/logger.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = kStorageLogTarget;
// Indexed by ClassId, so the order must match the numbers class_from_skill_code returns: code
// group 13 gives 3, group 14 gives 2.
constexpr std::array<std::string_view, 9> kClassNames = {
    "검성", "수호성", "궁성", "살성", "마도성", "치유성", "정령성", "호법성", "권성"};
}  // namespace

std::optional<std::string_view> class_name(ClassId id) {
  if (id >= kClassNames.size()) return std::nullopt;
  return kClassNames[id];
}

bool is_player(const DataStorage& storage, EntityId entity) { return storage.read()->players.contains(entity); }

void unclassify_npc_locked(StorageData& d, EntityId entity, std::uint32_t code) {
  d.mob_codes[entity] = code;
  d.one_hp_entities.erase(entity);
  d.hp_restored_entities.erase(entity);
  // An entity that was no player keeps its damage rows; only its code and HP marks change.
  if (d.players.erase(entity) == 0) return;
  logging::trace(kLog, "NPC unclassification: entity {} reclassified as mob (code {})", entity, code);
  for (auto& [target, record] : d.targets) {
    auto row = record.actors.find(entity);
    if (row == record.actors.end()) continue;
    // Subtracted before the erase, which invalidates `row`.
    record.total_damage = wrapping_sub(record.total_damage, row->second.damage);
    record.actors.erase(row);
  }
}

void unclassify_npc(DataStorage& storage, EntityId entity, std::uint32_t code) {
  // The temporary lock lives until the full call has returned.
  unclassify_npc_locked(*storage.write(), entity, code);
}

bool has_mob_code(const DataStorage& storage, EntityId entity) { return storage.read()->mob_codes.contains(entity); }

std::optional<std::uint32_t> mob_code_of(const DataStorage& storage, EntityId entity) {
  auto d = storage.read();
  auto it = d->mob_codes.find(entity);
  if (it == d->mob_codes.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorrix
