/*
 * Builds empty rows, clears the shared fight state and hands out copies of it. Reading members
 * hold the read guard for a single call and return values, so callers keep no references into the
 * maps, and two calls in a row may see different states. The clearing work sits in static
 * functions that take the already locked state; the public versions add the write lock. The reset
 * hook has a lock of its own, so replacing it does not wait for the data.
 */
#include "combat/data_storage.hpp"

namespace quorrix {

SkillStats SkillStats::fresh(SkillKey key) {
  SkillStats s;
  s.skill = key.skill;
  s.is_dot = key.is_dot;
  s.code = key.skill;
  s.is_dot_copy = key.is_dot;
  return s;
}

// First and last hit share one time, so a new record spans zero milliseconds.
TargetRecord TargetRecord::fresh(EntityId target, std::int64_t hit_ms) {
  TargetRecord r;
  r.first_hit_ms = hit_ms;
  r.last_hit_ms = hit_ms;
  r.target_id = target;
  return r;
}

void DataStorage::set_reset_hook(std::function<void()> hook) {
  auto next = std::make_shared<const std::function<void()>>(std::move(hook));
  ResetHook previous;
  {
    std::unique_lock lock(hook_lock_);
    // The old hook is moved into `previous`, which outlives this block, so this reference to it is
    // dropped after the lock is released and a captured object's destructor cannot run under
    // hook_lock_.
    previous = std::exchange(reset_hook_, std::move(next));
  }
}

void DataStorage::run_reset_hook() {
  ResetHook hook;
  {
    std::shared_lock lock(hook_lock_);
    // Copying the shared pointer keeps the function alive while it runs, even if set_reset_hook
    // replaces it meanwhile.
    hook = reset_hook_;
  }
  // Two cases are skipped: no hook was set yet, or an empty std::function was stored.
  if (hook && *hook) (*hook)();
}

void DataStorage::clear_combat_data_locked(StorageData& d) {
  d.targets.clear();
  d.pending_dummy_dots.clear();
  d.player_hit_targets.clear();
  d.killed_in_combat.clear();
  d.max_hp.clear();
  d.current_hp.clear();
  d.one_hp_entities.clear();
  d.hp_restored_entities.clear();
  d.heal_records.clear();
  d.boss_engaged = false;
  d.published_target = 0;
}

void DataStorage::clear_combat_data_for_reset_locked(StorageData& d) {
  clear_combat_data_locked(d);
  d.dummy_entities.clear();
  d.actor_classes.clear();
  d.players.clear();
  d.power_scalars.clear();
}

// The guard is a temporary that lives to the end of the full expression, so the lock covers the
// whole clear.
void DataStorage::clear_combat_data() { clear_combat_data_locked(*write()); }
void DataStorage::clear_combat_data_for_reset() { clear_combat_data_for_reset_locked(*write()); }

TargetMap DataStorage::snapshot_targets() const {
  auto d = read();
  TargetMap copy;
  copy.reserve(d->targets.size());
  for (const auto& [id, record] : d->targets) copy.emplace(id, record);
  return copy;
}

std::optional<TargetRecord> DataStorage::target_record_of(EntityId target) const {
  auto d = read();
  auto it = d->targets.find(target);
  if (it == d->targets.end()) return std::nullopt;
  return it->second;
}

bool DataStorage::is_plain_mob_locked(const StorageData& d, EntityId entity) {
  // A mob code alone is not enough: a summon with an owner, or an entity known as a player or by
  // name, can carry one too and its heals must stay in collect_heal_records.
  return d.mob_codes.contains(entity) && !d.summon_owners.contains(entity) &&
         !d.players.contains(entity) && !d.nicknames.contains(entity);
}

HealRecordMap DataStorage::collect_heal_records() const {
  auto d = read();
  HealRecordMap copy;
  for (const auto& [healer, rows] : d->heal_records) {
    if (!is_plain_mob_locked(*d, healer)) copy.emplace(healer, rows);
  }
  return copy;
}

namespace {
template <class Map, class K>
auto find_copy(const Map& m, const K& k) -> std::optional<typename Map::mapped_type> {
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}
}  // namespace

std::optional<std::int32_t> DataStorage::max_hp_of(EntityId e) const { return find_copy(read()->max_hp, e); }
std::optional<std::int32_t> DataStorage::current_hp_of(EntityId e) const { return find_copy(read()->current_hp, e); }
bool DataStorage::was_killed_in_combat(EntityId e) const { return read()->killed_in_combat.contains(e); }
bool DataStorage::is_hp_restored(EntityId e) const { return read()->hp_restored_entities.contains(e); }

HashMap<EntityId, std::string> DataStorage::copy_nicknames() const { return read()->nicknames; }
HashMap<EntityId, EntityId> DataStorage::copy_summon_owners() const { return read()->summon_owners; }
HashMap<EntityId, std::uint32_t> DataStorage::copy_mob_codes() const { return read()->mob_codes; }
HashSet<EntityId> DataStorage::copy_players() const { return read()->players; }
HashMap<EntityId, HashSet<std::uint32_t>> DataStorage::copy_power_scalars() const { return read()->power_scalars; }
HashMap<std::string, PartyRow> DataStorage::copy_party_rows() const { return read()->party_rows; }
HashMap<EntityId, std::int32_t> DataStorage::copy_max_hp() const { return read()->max_hp; }
SupporterRosterHandle DataStorage::supporter_roster() const { return read()->supporter_roster; }

}  // namespace quorrix
