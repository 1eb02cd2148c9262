#pragma once
// The one shared combat state of the current fight. Recording operations write it
// under the data write lock; readers on other threads take copies under the read
// lock. The lock is not re-entrant: operations that run inside another operation's
// locked section take the locked `StorageData&` (the `_locked` variants).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hashing.hpp"
#include "base/types.hpp"
#include "combat/abnormal_tracker.hpp"

namespace quorrix {

using EntityId = std::uint32_t;

// Log target of the combat state's operations.
inline constexpr std::string_view kStorageLogTarget = "quorrix_dps_meter_lib::combat::data_storage";

// Key of a skill row or heal row: the skill code and the periodic flag (0 or 1).
struct SkillKey {
  std::uint32_t skill = 0;
  std::uint8_t is_dot = 0;
  bool operator==(const SkillKey&) const = default;
};
inline std::uint64_t hash_value(std::uint64_t seed, SkillKey k) {
  return hash_word(seed, (std::uint64_t{k.is_dot} << 32) | k.skill);
}

// Statistics of one skill of one actor on one target.
struct SkillStats {
  std::uint32_t skill = 0;
  std::uint8_t is_dot = 0;
  std::vector<std::int64_t> hit_times;  // in recording order
  std::uint32_t code = 0;
  std::int32_t hits = 0;
  std::int32_t damage = 0;  // saturating
  std::int32_t min_damage = std::numeric_limits<std::int32_t>::max();
  std::int32_t max_damage = 0;
  std::int32_t crit = 0;
  std::int32_t back = 0;
  std::int32_t frontal = 0;
  std::int32_t shield_block = 0;
  std::int32_t parry = 0;
  std::int32_t perfect = 0;
  std::int32_t double_hit = 0;  // the "double" counter
  std::int32_t iron_wall = 0;
  std::int32_t regeneration = 0;
  std::int32_t perfect_block = 0;
  std::int32_t miss = 0;
  std::int32_t resist = 0;
  std::int32_t multi_hit_count = 0;
  std::int32_t multi_hit_damage = 0;  // saturating
  std::int32_t multi_hit_hits = 0;
  std::int32_t regen = 0;  // saturating
  std::uint8_t is_dot_copy = 0;
  std::array<std::uint8_t, 5> skill_specs{};

  static SkillStats fresh(SkillKey key);
};

// One actor's row inside a target record.
struct ActorStats {
  HashMap<SkillKey, SkillStats> skills;
  std::int64_t damage = 0;
  std::int64_t party_heal = 0;
  std::int64_t regen = 0;
  std::int64_t damage_received = 0;
  std::int64_t last_hit_ms = 0;
  std::int32_t hits_received = 0;
  ClassId class_id = kNoClass;

  // Folds `source` (the same character under another id) into this row.
  void merge(ActorStats&& source);
};

// Hit records of one target in the current fight.
struct TargetRecord {
  HashMap<EntityId, ActorStats> actors;
  std::int64_t total_damage = 0;
  std::int64_t first_hit_ms = 0;
  std::int64_t last_hit_ms = 0;
  std::int64_t last_event_seq = -1;
  EntityId target_id = 0;

  static TargetRecord fresh(EntityId target, std::int64_t hit_ms);
};

// Heals of one healer with one skill and periodic flag.
struct HealRow {
  std::uint32_t skill = 0;
  std::uint8_t periodic = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> ticks;  // (ms, amount) in order
  std::int64_t total = 0;
  std::uint32_t count = 0;
};

using HealRows = HashMap<SkillKey, HealRow>;
using TargetMap = HashMap<EntityId, TargetRecord>;
using HealRecordMap = HashMap<EntityId, HealRows>;
using DummyDotKey = std::pair<EntityId, EntityId>;  // (target, actor)

// A player seen by name in loot records.
struct LootNameEntry {
  EntityId player = 0;
  HashSet<EntityId> targets;  // at most 10,000
};

// The own character's record from identity messages.
struct SelfRecord {
  std::string nickname;
  ClassId class_id = kNoClass;
  std::optional<std::uint32_t> level;
};

struct OwnStatsCandidate {
  std::uint32_t present = 0;
  EntityId entity = 0;
  std::uint32_t sightings = 0;
};

// Everything behind the data lock. Z = cleared by clear_combat_data,
// R = cleared by clear_combat_data_for_reset.
struct StorageData {
  std::optional<std::int64_t> local_player_id;          // entity id widened with its sign
  std::optional<std::string> local_player_nickname;
  std::optional<SelfRecord> self_record;
  std::optional<std::uint32_t> map_id;
  HashMap<std::string, LootNameEntry> loot_names;
  HashSet<EntityId> party_scope_entities;
  HashMap<EntityId, std::uint32_t> party_scope_counts;
  OwnStatsCandidate own_stats_candidate;
  bool scope_identified = false;
  bool own_stats_identified = false;
  bool loot_identified = false;
  TargetMap targets;                                    // Z, R
  HashMap<EntityId, ClassId> actor_classes;             // R
  HashMap<EntityId, std::string> nicknames;
  HashMap<EntityId, std::string> pending_names;
  HashMap<EntityId, std::string> bound_names;
  HashMap<EntityId, EntityId> summon_owners;            // summon -> owner
  HashMap<EntityId, std::uint32_t> mob_codes;           // entity -> NPC code
  HealRecordMap heal_records;                           // Z, R
  HashMap<EntityId, std::int32_t> max_hp;               // Z, R
  HashMap<EntityId, std::int32_t> current_hp;           // Z, R
  HashSet<EntityId> players;                            // R
  HashSet<EntityId> named_players;
  HashSet<EntityId> confirmed_summons;
  HashSet<EntityId> marked_summons;
  HashSet<EntityId> small_entity_ids;
  HashMap<std::string, PartyRow> party_rows;
  HashMap<EntityId, HashSet<std::uint32_t>> power_scalars;  // R; at most 16 values each
  HashSet<EntityId> player_hit_targets;                 // Z, R
  HashSet<EntityId> killed_in_combat;                   // Z, R, boss auto-reset
  HashSet<EntityId> muted_summons;
  HashSet<EntityId> boss_entities;
  HashSet<EntityId> dummy_entities;                     // R
  HashSet<EntityId> one_hp_entities;                    // Z, R
  HashSet<EntityId> hp_restored_entities;               // Z, R
  HashMap<DummyDotKey, std::vector<DamageEvent>> pending_dummy_dots;  // Z, R, boss auto-reset
  SupporterRosterHandle supporter_roster = std::make_shared<const SupporterRoster>();
  HashMap<std::string, std::uint16_t> nickname_servers;
  std::uint64_t names_generation = 0;
  std::int64_t party_roster_ms = 0;
  std::uint32_t roster_class_counter = 0;
  std::int32_t dungeon_id = 0;
  std::int32_t pending_dungeon_id = 0;
  std::uint16_t self_server_id = 0;
  bool party_roster_stale = false;
  bool boss_engaged = false;                            // Z, R (set false)
  bool identity_named = false;
  // Read by the calculator: identity clears bump this; the meter's shown target.
  std::uint64_t identity_generation = 0;
  EntityId published_target = 0;                        // Z, R (set 0)
};

// A lock held together with the object it guards.
template <class T, class Lock> class Guarded {
 public:
  Guarded(Lock lock, T& value) : lock_(std::move(lock)), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
 private:
  Lock lock_;
  T* value_;
};

class DataStorage {
 public:
  using ResetHook = std::shared_ptr<const std::function<void()>>;
  using ReadGuard = Guarded<const StorageData, std::shared_lock<std::shared_mutex>>;
  using WriteGuard = Guarded<StorageData, std::unique_lock<std::shared_mutex>>;
  using AbnormalsGuard = Guarded<AbnormalTracker, std::unique_lock<std::mutex>>;

  DataStorage() = default;
  DataStorage(const DataStorage&) = delete;
  DataStorage& operator=(const DataStorage&) = delete;

  // Read outside the data lock with relaxed loads; stored with relaxed stores.
  std::atomic<std::uint64_t> damage_generation{0};
  std::atomic<std::int64_t> last_damage_ms{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::int64_t> last_zone_reset_ms{std::numeric_limits<std::int64_t>::min()};
  std::atomic<bool> reset_flag{false};

  ReadGuard read() const { return ReadGuard(std::shared_lock(data_lock_), data_); }
  WriteGuard write() {
    std::unique_lock lock(data_lock_);
    ++write_count_;
    return WriteGuard(std::move(lock), data_);
  }
  // How many times the write lock was taken, read under it: a writer that keeps
  // pointers into the state from one of its locks to its next sees whether
  // anyone else wrote in between.
  std::uint64_t write_count_locked() const { return write_count_; }
  // The tracker has a mutex of its own; never hold it together with the data lock.
  AbnormalsGuard abnormals() { return AbnormalsGuard(std::unique_lock(abnormals_lock_), abnormals_); }

  // Under the data write lock only: every writer holds it, so a plain load and
  // store is enough (readers load without the lock and see either value).
  void bump_damage_generation() {
    damage_generation.store(damage_generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // The calculator's read-and-clear.
  bool take_reset_flag() { return reset_flag.exchange(false, std::memory_order_relaxed); }

  void set_reset_hook(std::function<void()> hook);
  // Runs the hook with no lock held; must never be called inside a locked section.
  void run_reset_hook();

  // Per-target data goes, identities stay (zone change, party end).
  void clear_combat_data();
  static void clear_combat_data_locked(StorageData& d);
  // The same, plus dummies, classes, players and power scalars (calculator reset).
  void clear_combat_data_for_reset();
  static void clear_combat_data_for_reset_locked(StorageData& d);

  // Copies for the calculator and the command layer (read lock).
  TargetMap snapshot_targets() const;
  std::optional<TargetRecord> target_record_of(EntityId target) const;
  std::optional<TargetRecord> copy_target_record(EntityId target) const { return target_record_of(target); }
  // Heal records without those of plain mobs.
  HealRecordMap collect_heal_records() const;
  HealRecordMap collect_periodic_rows() const { return collect_heal_records(); }
  std::optional<std::int32_t> max_hp_of(EntityId entity) const;
  std::optional<std::int32_t> current_hp_of(EntityId entity) const;
  bool was_killed_in_combat(EntityId entity) const;
  bool is_hp_restored(EntityId entity) const;
  bool was_refilled_after_one_hp(EntityId entity) const { return is_hp_restored(entity); }

  HashMap<EntityId, std::string> copy_nicknames() const;
  HashMap<EntityId, EntityId> copy_summon_owners() const;
  HashMap<EntityId, std::uint32_t> copy_mob_codes() const;
  HashSet<EntityId> copy_players() const;
  HashMap<EntityId, HashSet<std::uint32_t>> copy_power_scalars() const;
  HashMap<std::string, PartyRow> copy_party_rows() const;
  HashMap<EntityId, std::int32_t> copy_max_hp() const;
  SupporterRosterHandle supporter_roster() const;

  static bool is_plain_mob_locked(const StorageData& d, EntityId entity);

 private:
  mutable std::shared_mutex data_lock_;
  StorageData data_;
  std::uint64_t write_count_ = 0;  // under data_lock_
  std::mutex abnormals_lock_;
  AbnormalTracker abnormals_;
  mutable std::shared_mutex hook_lock_;
  ResetHook reset_hook_;
};

}  // namespace quorrix
