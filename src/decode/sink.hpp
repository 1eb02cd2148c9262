#pragma once
// What the decoders hand on: one typed record per thing a message states, in the
// order the stream processor finds them, and the few questions a decoder must
// ask of the combat state to read a message at all. The combat layer implements
// it over the storage; tests can record it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/types.hpp"
#include "decode/messages/abnormal.hpp"
#include "decode/messages/name_records.hpp"
#include "decode/messages/record_scanners.hpp"
#include "decode/messages/spawn_records.hpp"

namespace quorrix {

// A miss or a resist (0x3804 records that are not damage).
struct SkillUse {
  std::uint32_t target = 0;
  std::uint32_t actor = 0;
  std::uint32_t skill = 0;
  bool resisted = false;  // kind 6
};

struct PowerScalar {
  std::int32_t actor = 0;
  std::int32_t power = 0;
};

// A heal tick of `entity` (self heals of 0x3804, heal ticks of 0x3805).
struct PeriodicTick {
  std::uint32_t entity = 0;
  std::uint32_t skill = 0;
  std::int64_t amount = 0;
  std::uint8_t periodic = 0;  // 1: a heal-over-time tick
  std::int64_t time = 0;
};

struct MaxHp {
  std::uint32_t entity = 0;
  std::int32_t value = 0;
};

class DecodeSink {
 public:
  virtual ~DecodeSink() = default;

  // The stream processor brackets each chunk it decodes. In between, the sink
  // may hold records back and apply them together, in order, before it answers
  // the next question or hands on anything else, and at the end at the latest.
  virtual void begin_chunk() {}
  virtual void end_chunk() {}

  // Questions.
  // Ids above 99 are always accepted; decoders ask only for the others.
  virtual bool is_accepted_entity(std::int32_t id) = 0;
  virtual bool is_player(std::uint32_t entity) = 0;
  virtual bool is_known_npc(std::uint32_t entity) = 0;  // it has an NPC code
  // The local player's nickname while no self record has named the local
  // player; none otherwise.
  virtual std::optional<std::string> unbound_local_nickname() = 0;

  // Hits.
  // Taken by reference: copying the event into a by-value argument cost more
  // than decoding it.
  virtual void hit(DamageEvent&& event) = 0;
  virtual void skill_use(const SkillUse& use) = 0;
  virtual void power_scalar(const PowerScalar& scalar) = 0;
  virtual void periodic_tick(const PeriodicTick& tick) = 0;

  // Entity state.
  virtual void max_hp(const MaxHp& hp) = 0;
  virtual void entity_state(const EntityState& state) = 0;
  virtual void killed(std::uint32_t entity) = 0;
  virtual void zone_change() = 0;
  virtual void map(std::uint32_t map_id) = 0;

  // Abnormals: every frame, with what it says about them.
  virtual void abnormal_frame(const AbnormalFrame& frame) = 0;

  // Spawns, summons and names. The bool answers are "records handled".
  virtual bool spawn(const SpawnRecord& spawn) = 0;
  virtual void summon_muted(std::uint32_t entity) = 0;
  // The owner record's name field, when it has one and it reads as a name.
  virtual void owner_record(const OwnerRecord& record, const std::optional<std::string>& name) = 0;
  virtual void entity_name(const EntityName& record) = 0;
  // A name read from a loot-style name field; true when it named the entity.
  virtual bool loot_name(std::uint32_t entity, const std::string& name) = 0;
  // A marker name, the longest for its id; `sure` when the frame alone vouches
  // for it. True when it registered a player name.
  virtual bool marker_name(const FoundName& name, bool sure) = 0;
  virtual void pattern_name(const FoundName& name) = 0;
  virtual void loot_record(const LootRecord& record) = 0;
  virtual void character_list_entry(const CharacterListEntry& entry) = 0;
  virtual void identity_record(const IdentityRecord& record) = 0;
  virtual void party_roster(PartyRoster roster) = 0;

  // Local player hints.
  virtual void party_scope_identity(std::uint32_t entity) = 0;  // 0x3806
  virtual void own_stats_identity(std::uint32_t entity) = 0;    // 0x364A
};

}  // namespace quorrix
