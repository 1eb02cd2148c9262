#pragma once
// What the meter reads of the combat state and the NPC table: whole-table copies
// and single look-ups, each under its own short lock, never two locks at once.
// Copies come in a fixed visiting order so that ties resolve the same way on
// every run, whatever the seeds of the storage's hash tables.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/types.hpp"
#include "combat/data_storage.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

// One actor's row on one target, as far as the meter needs it.
struct MeterActorRow {
  std::uint32_t actor = 0;
  std::int64_t damage = 0;
  std::int64_t last_hit_ms = 0;
  ClassId class_id = kNoClass;
  std::vector<std::uint32_t> skill_codes;  // distinct, ascending
};

struct MeterTarget {
  std::uint32_t id = 0;
  std::int64_t total_damage = 0;
  std::int64_t first_hit_ms = 0;
  std::int64_t last_hit_ms = 0;
  std::vector<MeterActorRow> actors;  // ascending actor id
};

using MeterTargets = std::vector<MeterTarget>;  // ascending target id
// What the meter reads of a targets table (no hit-time lists), in its order.
MeterTargets meter_targets_of(const TargetMap& targets);
// Tables only looked up keep the storage's own type; tables that are walked
// where order decides a tie come sorted.
using NicknameCopy = HashMap<EntityId, std::string>;
using OwnerCopy = HashMap<EntityId, EntityId>;
using MobCodeCopy = HashMap<EntityId, std::uint32_t>;
using PlayersCopy = HashSet<EntityId>;
using PowerScalarCopy = std::unordered_map<EntityId, std::vector<std::uint32_t>>;  // values ascending
using PartyRowsCopy = std::map<std::string, PartyRow>;  // by name as received

struct RosterTime {
  std::int64_t updated_ms = 0;
  bool stale = false;
};

class MeterReads {
 public:
  MeterReads(std::shared_ptr<DataStorage> storage, std::shared_ptr<NpcTable> npcs);

  // Outside the storage lock.
  bool take_reset_flag();
  std::uint64_t damage_generation();

  std::optional<std::int64_t> local_player();
  std::uint64_t identity_generation();
  MeterTargets copy_targets();
  NicknameCopy copy_nicknames();
  OwnerCopy copy_summon_owners();
  MobCodeCopy copy_mob_codes();
  PlayersCopy copy_players();
  PowerScalarCopy copy_power_scalars();
  PartyRowsCopy copy_party_rows();
  std::int32_t dungeon_id();
  RosterTime roster_time();
  SupporterRosterHandle supporter_roster();

  std::optional<std::int32_t> max_hp_of(std::uint32_t entity);
  std::optional<std::int32_t> current_hp_of(std::uint32_t entity);
  std::optional<std::uint32_t> mob_code_of(std::uint32_t entity);
  bool was_killed_in_combat(std::uint32_t entity);
  bool was_refilled_after_one_hp(std::uint32_t entity);
  std::optional<std::uint32_t> entity_of_nickname(const std::string& name);
  std::uint16_t server_id_of_nickname(const std::string& name);
  std::uint16_t local_server_id();

  void publish_target(std::uint32_t target);
  void clear_combat_data_for_reset();

  // NPC table, under its own lock.
  std::string npc_name(std::uint32_t code);
  bool npc_is_boss(std::uint32_t code);
  bool npc_is_dummy(std::uint32_t code);
  std::optional<std::int32_t> npc_dungeon_id(std::uint32_t code);

  const std::shared_ptr<DataStorage>& storage() const { return storage_; }

 private:
  std::shared_ptr<DataStorage> storage_;
  std::shared_ptr<NpcTable> npcs_;
};

}  // namespace quorrix
