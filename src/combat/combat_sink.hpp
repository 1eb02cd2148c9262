#pragma once
// The combat state's side of the decoders: every record they hand on is applied
// to the storage, in the order it arrives. Inside a chunk the hit records are
// held back and applied under one write lock, before the next question or other
// record and at the chunk's end, so each looks at the state it looked at before.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "combat/damage_recording.hpp"
#include "decode/sink.hpp"
#include "gamedata/lookup.hpp"

namespace quorrix {

class DataStorage;
struct StorageData;

class CombatSink final : public DecodeSink {
 public:
  CombatSink(std::shared_ptr<DataStorage> storage, std::shared_ptr<const NpcTable> npc_names);

  DataStorage& storage() const { return *storage_; }

  void begin_chunk() override;
  void end_chunk() override;

  bool is_accepted_entity(std::int32_t id) override;
  bool is_player(std::uint32_t entity) override;
  bool is_known_npc(std::uint32_t entity) override;
  std::optional<std::string> unbound_local_nickname() override;

  void hit(DamageEvent&& event) override;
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
  using Held = std::variant<DamageEvent, SkillUse, PowerScalar, PeriodicTick>;
  // What a frame that says nothing about abnormals would still have the tracker
  // do at `abnormals_seen_at_`: nothing once a frame of that time went through.
  enum class AbnormalsSeen : std::uint8_t { None, Pruned, Swept };

  // Applies what is held back, then forgets what the tracker was last told:
  // any record but a hit may reach it through a reset.
  void settle();
  template <class Record> void hold(Record&& record);
  void apply_held(StorageData& d);
  template <class Question> auto ask(Question question);
  // The chunk's one clock reading, taken when first needed; the clock outside a chunk.
  std::int64_t now();

  std::shared_ptr<DataStorage> storage_;
  std::shared_ptr<const NpcTable> npc_names_;
  bool in_chunk_ = false;
  std::optional<std::int64_t> chunk_now_;
  std::vector<Held> held_;  // reused from chunk to chunk
  // The rows and facts of the last batch, kept for the next while no one else
  // takes the write lock in between: valid at write count `rows_valid_at_`.
  HitRowCache rows_;
  std::uint64_t rows_valid_at_ = 0;
  AbnormalsSeen abnormals_seen_ = AbnormalsSeen::None;
  std::int64_t abnormals_seen_at_ = 0;
};

}  // namespace quorrix
