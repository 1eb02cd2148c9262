#pragma once
// The combat state's side of the decoders: every record they hand on is applied
// to the storage, in the order it arrives.
#include <memory>

#include "decode/sink.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

class DataStorage;

class CombatSink final : public DecodeSink {
 public:
  CombatSink(std::shared_ptr<DataStorage> storage, std::shared_ptr<const NpcTable> npc_names);

  DataStorage& storage() const { return *storage_; }

  bool is_accepted_entity(std::int32_t id) override;
  bool is_player(std::uint32_t entity) override;
  bool is_known_npc(std::uint32_t entity) override;
  std::optional<std::string> unbound_local_nickname() override;

  void hit(DamageEvent event) override;
  void skill_use(const SkillUse& use) override;
  void power_scalar(const PowerScalar& scalar) override;
  void periodic_tick(const PeriodicTick& tick) override;

  void max_hp(const MaxHp& hp) override;
  void entity_state(const EntityState& state) override;
  void killed(std::uint32_t entity) override;
  void zone_change() override;
  void map(std::uint32_t map_id) override;

  void abnormal_frame(const AbnormalFrame& frame) override;

  bool spawn(const SpawnRecord& spawn) override;
  void summon_muted(std::uint32_t entity) override;
  void owner_record(const OwnerRecord& record, const std::optional<std::string>& name) override;
  void entity_name(const EntityName& record) override;
  bool loot_name(std::uint32_t entity, const std::string& name) override;
  bool marker_name(const FoundName& name, bool sure) override;
  void pattern_name(const FoundName& name) override;
  void loot_record(const LootRecord& record) override;
  void character_list_entry(const CharacterListEntry& entry) override;
  void identity_record(const IdentityRecord& record) override;
  void party_roster(PartyRoster roster) override;

  void party_scope_identity(std::uint32_t entity) override;
  void own_stats_identity(std::uint32_t entity) override;

 private:
  std::shared_ptr<DataStorage> storage_;
  std::shared_ptr<const NpcTable> npc_names_;
};

}  // namespace quorrix
