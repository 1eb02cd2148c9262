/*
 * Keeps the map from summon to owner and the confirmed, marked and muted sets beside it. A spawn
 * marks the entity, which drops its old identity; confirm_summon then attaches it to an owner, and
 * link_summon can later re-point it under stricter checks. The functions ending in _locked expect
 * the caller to hold the write lock, and the others take it themselves.
 */
#include "combat/summons.hpp"

#include <array>
#include <algorithm>

#include "base/logger.hpp"
#include "combat/reidentification.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::combat::data_storage";
}  // namespace

std::int32_t resolve_summon_owner(std::int32_t entity, const HashMap<EntityId, EntityId>& owners) {
  if (entity <= 0) return entity;
  std::array<std::int32_t, 17> visited{};
  std::size_t seen = 0;
  std::int32_t current = entity;
  for (int steps = 0;;) {
    // A repeated id means a cycle, and that id is returned. With 5 owned by 7 and 7 by 5, starting
    // at 5 gives 5.
    if (std::find(visited.begin(), visited.begin() + seen, current) != visited.begin() + seen) return current;
    visited[seen++] = current;
    auto it = owners.find(static_cast<EntityId>(current));
    if (it == owners.end()) return current;
    auto next = static_cast<std::int32_t>(it->second);
    if (next <= 0) return current;
    current = next;
    // At most 16 ids are stored before this limit returns, so visited cannot overflow.
    if (++steps == 16) return current;
  }
}

bool attach_summon_locked(StorageData& d, std::int32_t summon, std::int32_t owner) {
  if (owner == summon || summon < 1 || owner < 1) return false;
  const auto s = static_cast<EntityId>(summon);
  const auto o = static_cast<EntityId>(owner);
  auto it = d.summon_owners.find(s);
  // Repeating a confirmed link writes nothing, which spares confirm_summon a generation bump.
  if (it != d.summon_owners.end() && it->second == o && d.confirmed_summons.contains(s)) return false;
  // Refuses a link that would close a loop: if 7 already belongs to 5, attaching 5 to 7 finds root
  // 5, the summon itself.
  if (resolve_summon_owner(owner, d.summon_owners) == summon) return false;
  // The old link must still be in place here, since forgetting hands the summon's rows to its old
  // root owner.
  if (it != d.summon_owners.end() && it->second != o) forget_entity_locked(d, s);
  d.confirmed_summons.insert(s);
  d.players.erase(s);
  d.summon_owners[s] = o;
  // Runs after the new link is stored, so the summon's rows are judged as its new owner's.
  refresh_player_tables_locked(d);
  return true;
}

void confirm_summon(DataStorage& storage, EntityId summon, EntityId owner) {
  logging::trace(kLog, "Summon confirmed (5F 00): {} owned by {}", summon, owner);
  auto d = storage.write();
  if (attach_summon_locked(*d, static_cast<std::int32_t>(summon), static_cast<std::int32_t>(owner)))
    storage.bump_damage_generation();
}

void link_summon_locked(StorageData& d, EntityId owner, EntityId summon) {
  if (d.nicknames.contains(summon) || d.players.contains(summon) || d.player_hit_targets.contains(summon)) return;
  if (d.summon_owners.contains(owner) || d.mob_codes.contains(owner)) return;
  // Classes block the link only when both are known and differ.
  auto summon_class = d.actor_classes.find(summon);
  auto owner_class = d.actor_classes.find(owner);
  if (summon_class != d.actor_classes.end() && owner_class != d.actor_classes.end() &&
      summon_class->second != owner_class->second)
    return;
  logging::debug(kLog, "Summon linked: {} owned by {}", summon, owner);
  // Only the link changes: rows are not handed over and the damage generation is not bumped.
  d.summon_owners[summon] = owner;
}

void link_summon(DataStorage& storage, EntityId owner, EntityId summon) { link_summon_locked(*storage.write(), owner, summon); }

void mark_summon_locked(StorageData& d, EntityId entity) {
  forget_entity_locked(d, entity);
  if (!d.named_players.contains(entity)) d.players.erase(entity);
  d.marked_summons.insert(entity);
}

void mark_summon(DataStorage& storage, EntityId entity) { mark_summon_locked(*storage.write(), entity); }

void mark_summon_candidate(DataStorage& storage, EntityId entity) {
  if (entity < 1 || entity > 99) return;
  storage.write()->small_entity_ids.insert(entity);
}

void mute_summon(DataStorage& storage, EntityId entity) {
  auto d = storage.write();
  if (d->summon_owners.contains(entity)) d->muted_summons.insert(entity);
}

bool is_confirmed_summon(const DataStorage& storage, EntityId entity) {
  return storage.read()->confirmed_summons.contains(entity);
}

bool has_summon_owner(const DataStorage& storage, EntityId entity) {
  return storage.read()->summon_owners.contains(entity);
}

void clear_summons_and_abnormals(DataStorage& storage) {
  // The tracker's handle is released at the end of this statement, so its mutex and the data lock
  // are not held together.
  storage.abnormals()->reset();
  auto d = storage.write();
  d->summon_owners.clear();
  d->confirmed_summons.clear();
  d->marked_summons.clear();
  d->muted_summons.clear();
}

}  // namespace quorrix
