/*
 * Turns decoded records into changes of the shared combat storage. Hits, skill uses, power scalars
 * and heal ticks go into held_ through hold(), and apply_held() replays them in arrival order
 * under one write lock. The other records that change the storage call settle() first, so that a
 * new map, name or summon link finds the earlier hits already applied; questions get the same
 * effect through ask(). Abnormal frames bypass the queue and go straight to the tracker.
 * begin_chunk() and end_chunk() bracket a batch sharing one clock reading; outside them a held
 * record is applied at once.
 */
#include "combat/combat_sink.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "combat/actor_rows.hpp"
#include "combat/damage_recording.hpp"
#include "combat/data_storage.hpp"
#include "combat/entity_state.hpp"
#include "combat/local_player.hpp"
#include "combat/nicknames.hpp"
#include "combat/party.hpp"
#include "combat/players.hpp"
#include "combat/spawn_apply.hpp"
#include "combat/summons.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::capture::stream_processor";
}  // namespace

CombatSink::CombatSink(std::shared_ptr<DataStorage> storage, std::shared_ptr<const NpcTable> npc_names)
    : storage_(std::move(storage)), npc_names_(std::move(npc_names)) {}

void CombatSink::begin_chunk() {
  // Runs before the old clock reading is dropped, so records left from a chunk that was not ended
  // still get that chunk's time.
  settle();
  in_chunk_ = true;
  chunk_now_.reset();
}

void CombatSink::end_chunk() {
  // Has to come before in_chunk_ is cleared: now() would otherwise read the clock again for each
  // held hit instead of giving the chunk's one reading.
  settle();
  in_chunk_ = false;
  chunk_now_.reset();
}

std::int64_t CombatSink::now() {
  if (!in_chunk_) return now_ms();
  if (!chunk_now_) chunk_now_ = now_ms();
  return *chunk_now_;
}

void CombatSink::apply_held(StorageData& d) {
  DataStorage& storage = *storage_;
  // Another count than expected means some other write lock came in between, and the cached
  // pointers may lead to rows that are gone. If the last batch ran at count 7, rows_valid_at_ is
  // 8, and a count of 9 here drops the cache.
  if (storage.write_count_locked() != rows_valid_at_) rows_ = HitRowCache{};
  for (Held& held : held_) {
    if (auto* e = std::get_if<DamageEvent>(&held)) {
      record_damage_event_locked(storage, d, *e, now(), &rows_);
    } else if (auto* use = std::get_if<SkillUse>(&held)) {
      record_skill_hit_locked(storage, d, use->target, use->actor, use->skill, use->resisted);
    } else if (auto* scalar = std::get_if<PowerScalar>(&held)) {
      record_power_scalar_locked(d, scalar->actor, scalar->power);
    } else if (auto* tick = std::get_if<PeriodicTick>(&held)) {
      record_periodic_tick_locked(d, tick->entity, tick->skill, tick->amount, tick->periodic, tick->time);
    }
  }
  held_.clear();
  rows_valid_at_ = storage.write_count_locked() + 1;  // this sink's next lock, if the next at all
}

void CombatSink::settle() {
  abnormals_seen_ = AbnormalsSeen::None;
  if (held_.empty()) return;
  // The write guard is a temporary that ends with this statement, so callers are free to take the
  // storage's lock again afterwards.
  apply_held(*storage_->write());
}

// Answers from the state with everything held back applied, under one lock.
template <class Question> auto CombatSink::ask(Question question) {
  abnormals_seen_ = AbnormalsSeen::None;
  // With nothing held back a read lock is enough. The guard lives until the return statement is
  // done, and the plain `auto` return type hands the answer back by value.
  if (held_.empty()) return question(std::as_const(*storage_->read()));
  auto d = storage_->write();
  apply_held(*d);
  return question(std::as_const(*d));
}

bool CombatSink::is_accepted_entity(std::int32_t id) {
  // For example 100 gives true and 0 gives false without a lock, and held hits stay held; 42 goes
  // on to the look-up of registered small ids.
  if (id > 99 || id < 1) return id > 99;  // the state has no say
  return ask([&](const StorageData& d) { return is_accepted_entity_id_locked(d, id); });
}
bool CombatSink::is_player(std::uint32_t entity) {
  return ask([&](const StorageData& d) { return d.players.contains(entity); });
}
bool CombatSink::is_known_npc(std::uint32_t entity) {
  return ask([&](const StorageData& d) { return d.mob_codes.contains(entity); });
}

std::optional<std::string> CombatSink::unbound_local_nickname() {
  return ask([](const StorageData& d) -> std::optional<std::string> {
    if (d.identity_named || !d.local_player_nickname) return std::nullopt;
    // The trimmed name leaves as a string of its own, because the nickname in the state may change
    // once the lock is released.
    return std::string(trim_unicode(*d.local_player_nickname));
  });
}

// Outside a chunk a record is applied at once, under its own lock.
template <class Record> void CombatSink::hold(Record&& record) {
  held_.emplace_back(std::forward<Record>(record));  // made in place: a hit is copied once
  if (!in_chunk_) apply_held(*storage_->write());
}
void CombatSink::hit(DamageEvent&& event) { hold(std::move(event)); }
void CombatSink::skill_use(const SkillUse& use) { hold(use); }
void CombatSink::power_scalar(const PowerScalar& scalar) { hold(scalar); }
void CombatSink::periodic_tick(const PeriodicTick& tick) { hold(tick); }

void CombatSink::max_hp(const MaxHp& hp) {
  settle();
  set_max_hp(*storage_, hp.entity, hp.value);
}
void CombatSink::entity_state(const EntityState& state) {
  settle();
  record_entity_state(*storage_, state.entity, state.hp);
}
void CombatSink::killed(std::uint32_t entity) {
  settle();
  logging::trace(kLog, "Death event: entity {} killed in combat", entity);
  mark_killed_in_combat(*storage_, entity);
}
void CombatSink::zone_change() {
  settle();
  on_zone_change(*storage_);
}
void CombatSink::map(std::uint32_t map_id) {
  settle();
  set_map(*storage_, map_id);
}

void CombatSink::abnormal_frame(const AbnormalFrame& frame) {
  // The tracker has its own mutex and never looks at the data, so held hits stay
  // held. A frame without abnormals only lets pruning (any frame) and the sweep
  // and push-out reset (frames with a body) run when due; right after a frame of
  // the same time they are not due, so such a frame is skipped before the mutex.
  const std::int64_t at = now();
  const bool body = frame.kind != AbnormalFrame::Kind::NoBody;
  const bool quiet = !body || frame.kind == AbnormalFrame::Kind::Other ||
                     (frame.kind == AbnormalFrame::Kind::Event && frame.event.kind == AbnormalEventKind::None);
  const AbnormalsSeen needs = body ? AbnormalsSeen::Swept : AbnormalsSeen::Pruned;
  // The comparison relies on the enum's order None, Pruned, Swept. After a frame with a body at
  // time 5000 the level is Swept, so a quiet frame at 5000 is skipped whether or not it has a
  // body. After one without a body it is Pruned, and a quiet frame with a body still goes through.
  if (in_chunk_ && quiet && abnormals_seen_at_ == at && abnormals_seen_ >= needs) return;
  storage_->abnormals()->on_frame(at, frame);
  if (!in_chunk_) return;
  // A level reached at one time says nothing about another, so it starts over before max() raises
  // it.
  if (abnormals_seen_at_ != at) abnormals_seen_ = AbnormalsSeen::None;
  abnormals_seen_at_ = at;
  abnormals_seen_ = std::max(abnormals_seen_, needs);
}

bool CombatSink::spawn(const SpawnRecord& spawn) {
  settle();
  return handle_summon_link(*storage_, *npc_names_, spawn);
}
void CombatSink::summon_muted(std::uint32_t entity) {
  settle();
  mute_summon(*storage_, entity);
}
void CombatSink::owner_record(const OwnerRecord& record, const std::optional<std::string>& name) {
  settle();
  handle_owner_record(*storage_, record, name);
}
void CombatSink::entity_name(const EntityName& record) {
  settle();
  handle_entity_name(*storage_, record);
}
bool CombatSink::loot_name(std::uint32_t entity, const std::string& name) {
  settle();
  return handle_loot_name(*storage_, entity, name);
}

// True only when the name was registered as a player's. An entity that already has a nickname
// keeps it, and a name that is neither sure nor on a known combatant is merely stored; both give
// false.
bool CombatSink::marker_name(const FoundName& name, bool sure) {
  settle();
  sure = sure || is_known_combatant(*storage_, name.entity);
  if (has_nickname(*storage_, name.entity)) return false;
  if (!sure) {
    store_nickname_record(*storage_, name.entity, name.name);
    return false;
  }
  register_player_name(*storage_, name.entity, name.name);
  return true;
}
void CombatSink::pattern_name(const FoundName& name) {
  settle();
  register_player_name(*storage_, name.entity, name.name);
}

void CombatSink::loot_record(const LootRecord& loot) {
  settle();
  DataStorage& storage = *storage_;
  if (is_confirmed_summon(storage, loot.entity)) link_summon(storage, loot.looter, loot.entity);
  register_player_name(storage, loot.looter, loot.name);
  record_nickname_server(storage, loot.name, loot.server);
  bool identifies = false;
  {
    // The braces end the read lock before the identification below is called with the storage.
    // Loot identifies the local player only when it comes from an entity with a target record that
    // is not a confirmed summon.
    auto d = storage.read();
    identifies = !d->confirmed_summons.contains(loot.entity) && d->targets.contains(loot.entity);
  }
  if (identifies && identify_local_player_from_loot(storage, loot.entity, loot.looter, loot.name))
    logging::info(kLog, "loot record: local player {} -> entity {}", log_quoted(loot.name), loot.looter);
}

void CombatSink::character_list_entry(const CharacterListEntry& entry) {
  settle();
  register_named_player(*storage_, entry.entity, entry.name);
  logging::info(kLog, "char-list: bound local player {} -> entity {}", log_quoted(entry.name), entry.entity);
}

void CombatSink::identity_record(const IdentityRecord& r) {
  settle();
  DataStorage& storage = *storage_;
  if (!r.name) {
    // An unnamed character has no server to keep, so the value of an earlier identity is cleared
    // too.
    storage.write()->self_server_id = 0;
    if (set_self_identity(storage, r.entity, std::nullopt))
      logging::info(kLog, "self record: unnamed tutorial character -> entity {}", r.entity);
    return;
  }
  // Ids 1 to 99 are refused by is_accepted_entity() until they are in this set; larger ids pass
  // without it.
  if (r.entity >= 1 && r.entity <= 99) storage.write()->small_entity_ids.insert(r.entity);
  register_named_player(storage, r.entity, *r.name);
  if (!r.self) {
    logging::debug(kLog, "player record: {} -> entity {}", log_quoted(*r.name), r.entity);
    return;
  }
  if (set_self_identity(storage, r.entity, r.name))
    logging::info(kLog, "self record: local player {} -> entity {}", log_quoted(*r.name), r.entity);
  record_nickname_server(storage, *r.name, r.server);
  // A server outside these ranges leaves the previous one in place: 2999 is stored, 3000 is not.
  // The nickname's server above is recorded without this test.
  if (r.server == 0 || (r.server >= 1000 && r.server <= 2999)) storage.write()->self_server_id = r.server;
  set_self_record(storage, *r.name, r.class_byte, r.level);
}

void CombatSink::party_roster(PartyRoster roster) {
  settle();
  logging::debug(kLog, "Party roster: {} members (complete={}, dungeon={})", roster.members.size(), roster.complete,
                 roster.dungeon);
  announce_dungeon(*storage_, roster.dungeon);
  // Moves the member list out, so the log line that reads its size has to stay ahead of this call.
  update_party_roster(*storage_, std::move(roster.members), roster.complete);
}

void CombatSink::party_scope_identity(std::uint32_t entity) {
  settle();
  identify_local_player_from_party_scope(*storage_, entity);
}
void CombatSink::own_stats_identity(std::uint32_t entity) {
  settle();
  identify_local_player_from_own_stats(*storage_, entity);
}

}  // namespace quorrix
