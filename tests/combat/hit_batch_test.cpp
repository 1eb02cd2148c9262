// A chunk's hits are applied under one lock, and what one hit finds out about its
// actor and target is reused by the next, and by the next chunk's while no one
// else writes in between. Whatever happens in the middle of such a batch or
// between two, each hit must land where it lands when the hits are recorded one
// by one, each with nothing carried over.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "combat/combat_sink.hpp"
#include "combat/damage_recording.hpp"
#include "combat/data_storage.hpp"
#include "gamedata/lookup.hpp"
#include "support/damage_events.hpp"

using namespace quorrix;
using namespace quorrix::testing;

namespace {

constexpr EntityId kMob = 5000;
constexpr EntityId kMob2 = 5001;
constexpr EntityId kBoss = 7000;
constexpr EntityId kPlayerA = 1001;
constexpr EntityId kPlayerB = 1002;
constexpr EntityId kSummon = 3001;
constexpr std::uint32_t kPlainSkill = 12'345;          // no player's, no class
constexpr std::uint32_t kSummonActs = 16'995'000;      // the actor is the target's summon
constexpr std::uint32_t kOwnerActs = 16'775'000;       // the target is the actor's summon

// Serves maps and sets alike: an element with a `first` member is a map entry and gives its key,
// anything else is the key itself. Sorting takes out the containers' own iteration order, so two
// storages with equal contents print the same text.
template <class Set> std::vector<typename Set::key_type> sorted_keys(const Set& set) {
  std::vector<typename Set::key_type> keys;
  for (const auto& v : set) {
    if constexpr (requires { v.first; }) keys.push_back(v.first);
    else keys.push_back(v);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The state the recording leaves, in a fixed order.
std::string dump(const DataStorage& s) {
  // One read handle is held for the whole dump, so every section but the generation counter comes
  // from the same state.
  auto d = s.read();
  std::ostringstream o;
  for (EntityId t : sorted_keys(d->targets)) {
    const TargetRecord& r = d->targets.at(t);
    o << "target " << t << " total " << r.total_damage << " first " << r.first_hit_ms << " last " << r.last_hit_ms
      << " seq " << r.last_event_seq << "\n";
    for (EntityId a : sorted_keys(r.actors)) {
      const ActorStats& row = r.actors.at(a);
      o << "  actor " << a << " damage " << row.damage << " heal " << row.party_heal << " taken " << row.damage_received
        << "/" << row.hits_received << " class " << int{row.class_id} << " last " << row.last_hit_ms << "\n";
      // The skill key is flattened to a pair, which sorts by skill and then by the dot flag, and
      // is built again below to look the row up.
      std::vector<std::pair<std::uint32_t, int>> keys;
      for (const auto& [key, stats] : row.skills) keys.emplace_back(key.skill, key.is_dot);
      std::sort(keys.begin(), keys.end());
      for (auto [skill, dot] : keys) {
        const SkillStats& k = row.skills.at(SkillKey{skill, static_cast<std::uint8_t>(dot)});
        // Only the number of hit times is printed, so two states that differ just in the times
        // stored here compare equal.
        o << "    skill " << skill << "/" << dot << " hits " << k.hits << " damage " << k.damage << " times "
          << k.hit_times.size() << "\n";
      }
    }
  }
  auto list = [&](const char* name, const auto& set) {
    o << name;
    for (auto id : sorted_keys(set)) o << " " << id;
    o << "\n";
  };
  list("players", d->players);
  list("player-hit targets", d->player_hit_targets);
  list("confirmed summons", d->confirmed_summons);
  o << "classes";
  for (EntityId a : sorted_keys(d->actor_classes)) o << " " << a << ":" << int{d->actor_classes.at(a)};
  o << "\nsummon owners";
  for (EntityId a : sorted_keys(d->summon_owners)) o << " " << a << ">" << d->summon_owners.at(a);
  o << "\nnicknames";
  for (EntityId a : sorted_keys(d->nicknames)) o << " " << a << "=" << d->nicknames.at(a);
  o << "\nheals";
  for (EntityId h : sorted_keys(d->heal_records)) {
    std::vector<std::tuple<std::uint32_t, int, std::int64_t, std::uint32_t>> rows;
    for (const auto& [key, row] : d->heal_records.at(h)) rows.emplace_back(key.skill, key.is_dot, row.total, row.count);
    std::sort(rows.begin(), rows.end());
    for (auto [skill, dot, total, count] : rows) o << " " << h << ":" << skill << "/" << dot << "=" << total << "x" << count;
  }
  // The counter is part of the comparison: a batch has to advance it exactly as far as the same
  // hits recorded singly.
  o << "\ngeneration " << s.damage_generation.load() << "\n";
  return o.str();
}

using Change = std::function<void(DataStorage&)>;

// A chunk's hits, after a change made by some other writer.
struct Step {
  // May be empty. Then the chunk follows the previous one directly, and what the sink learned
  // there may still be in use.
  Change before;
  std::vector<DamageEvent> hits;
};

// One scenario. `setup` prepares both storages before the first chunk and may be empty; `hits` is
// that first chunk and `more` holds the later ones, each with its own change in front. `shows` is
// searched for in the dump of the hits recorded singly.
struct Batch {
  const char* name;
  std::function<void(StorageData&)> setup;
  std::vector<DamageEvent> hits;
  std::vector<Step> more = {};  // further chunks
  const char* shows = "";       // a line of the state the case is about
};

// Many actors, some of them players, hitting many targets, some of them those
// same actors, with summon links in between: more entities than the batch keeps
// facts for, so ids share their slots.
std::vector<DamageEvent> crowd() {
  std::vector<DamageEvent> hits;
  std::uint32_t seed = 99;
  // A fixed seed gives the same crowd on every run, and the unsigned product wraps by definition.
  // The low bits of such a generator repeat after a few steps, the lowest one simply alternating,
  // so they are shifted out before the small remainders below are taken.
  auto next = [&seed] {
    seed = seed * 1'103'515'245u + 12'345u;
    return seed >> 8;
  };
  for (int i = 0; i < 600; ++i) {
    // Actors are 48 ids from 2000 to 2611 in steps of 13. A third of the targets on average come
    // from the same pool, the rest from the 24 ids 6000 to 6023, so at most 72 entities appear.
    // The step of 13 makes the ids alternate between even and odd, and the odd ones use player
    // skills.
    const EntityId actor = 2'000 + next() % 48 * 13;
    const EntityId target = next() % 3 == 0 ? 2'000 + next() % 48 * 13 : 6'000 + next() % 24;
    // About one hit in forty carries a linking skill instead, so an entity's standing can change
    // at scattered points among the other hits.
    const std::uint32_t skill = next() % 40 == 0 ? (next() % 2 ? kSummonActs : kOwnerActs)
                                : actor % 2 ? kGladiatorSkill + next() % 3 * 10'000
                                            : kPlainSkill;
    hits.push_back(hit(actor, target).skill(skill).damage(static_cast<std::int32_t>(100 + next() % 900)).at(kT0 + i));
  }
  return hits;
}

// Two players of two classes hitting long enough for the roster to name them.
std::vector<DamageEvent> named_by_roster() {
  std::vector<DamageEvent> hits;
  // The two players take turns, 35 hits each, one millisecond apart.
  for (int i = 0; i < 70; ++i) {
    hits.push_back(i % 2 ? hit(kPlayerB, kMob).skill(kClericSkill).at(kT0 + i) : hit(kPlayerA, kMob).at(kT0 + i));
  }
  return hits;
}

// Each scenario puts a change where a fact remembered from an earlier hit would be out of date. In
// the first, 1002 is only a target until its own hit makes it a player, so the cleric skill that
// follows must leave a heal of 300. In the second, 1001 hits 5000 as a player and is then linked
// as a summon, so its later hit on 5001 must not add 5001 to the player-hit targets. The third
// turns this round: once 3001 belongs to a player, its hits on 5001 and 1002 do count.
std::vector<Batch> batches() {
  return {
      {"a target becomes a player in mid-batch",
       nullptr,
       {hit(kPlayerA, kPlayerB), hit(kPlayerB, kMob), hit(kPlayerA, kPlayerB).skill(kClericSkill).damage(300)},
       {},
       "heals 1001:17010000/0=300x1\n"},
      {"a player is linked as a summon of another entity",
       nullptr,
       {hit(kPlayerA, kMob), hit(kPlayerA, kPlayerB).skill(kSummonActs), hit(kPlayerA, kMob2),
        hit(kPlayerA, kMob)},
       {},
       "player-hit targets 5000\n"},
      {"a summon is linked to a player",
       nullptr,
       {hit(kSummon, kMob).skill(kPlainSkill), hit(kPlayerA, kMob), hit(kPlayerA, kSummon).skill(kOwnerActs),
        hit(kSummon, kMob2).skill(kPlainSkill), hit(kSummon, kPlayerB).skill(kPlainSkill)},
       {},
       "player-hit targets 1002 5000 5001\n"},
      {"a pending name takes another player's name",
       [](StorageData& d) {
         // The name has a holder while it waits for 1001, whose first hit then claims it. 1002
         // hits once before and once after that, so what its first hit found out about it must not
         // be reused for the second.
         d.players.insert(kPlayerB);
         d.nicknames[kPlayerB] = "Aria";
         d.pending_names[kPlayerA] = "Aria";
       },
       {hit(kPlayerB, kMob).skill(kPlainSkill), hit(kPlayerA, kMob).skill(kPlainSkill),
        hit(kPlayerB, kMob2).skill(kPlainSkill), hit(kPlayerA, kPlayerB).skill(kPlainSkill)}},
      {"a boss hit clears the trash segment",
       [](StorageData& d) { d.boss_entities.insert(kBoss); },
       {hit(kPlayerA, kMob), hit(kSummon, kMob).skill(kPlainSkill), hit(kPlayerA, kBoss), hit(kPlayerA, kMob),
        hit(kSummon, kMob).skill(kPlainSkill)}},
      {"an idle gap starts the target over",
       nullptr,
       {hit(kPlayerA, kMob).at(kT0), hit(kPlayerB, kMob).at(kT0 + 1), hit(kPlayerA, kMob).at(kT0 + 40'000),
        hit(kPlayerA, kMob).skill(kClericSkill).at(kT0 + 40'001), hit(kPlayerB, kMob).at(kT0 + 40'002)}},
      {"hits on oneself", nullptr, {hit(kPlayerA, kPlayerA), hit(kPlayerA, kPlayerA), hit(kMob, kMob).skill(kPlainSkill)}},
      {"a crowd takes turns", nullptr, crowd()},
      {"the roster names players in mid-batch",
       [](StorageData& d) {
         // The rows differ in class, which is what ties each to one player: class 0 goes to 1001
         // and class 5 to 1002.
         d.party_rows["Aria"] = PartyRow{.name = "Aria", .class_id = 0};
         d.party_rows["Bo"] = PartyRow{.name = "Bo", .class_id = 5};
       },
       named_by_roster(), {}, "nicknames 1001=Aria 1002=Bo\n"},
      {"another writer withdraws a player between chunks",
       nullptr,
       {hit(kPlayerA, kMob), hit(kPlayerB, kMob)},
       {{[](DataStorage& s) { s.write()->players.erase(kPlayerA); }, {hit(kPlayerA, kMob2), hit(kPlayerB, kPlayerA)}},
        {[](DataStorage& s) { s.write()->actor_classes.clear(); }, {hit(kPlayerA, kMob).skill(kClericSkill)}}},
       "classes 1001:5\n"},
      {"another writer clears the fight between chunks",
       nullptr,
       {hit(kPlayerA, kMob), hit(kPlayerA, kMob2)},
       {{[](DataStorage& s) { s.clear_combat_data(); }, {hit(kPlayerA, kMob), hit(kPlayerB, kMob2)}},
        {[](DataStorage& s) { s.clear_combat_data_for_reset(); }, {hit(kPlayerB, kMob2), hit(kPlayerA, kMob)}}}},
      {"another writer links a summon between chunks",
       nullptr,
       {hit(kSummon, kMob).skill(kPlainSkill), hit(kPlayerA, kMob)},
       {{[](DataStorage& s) {
          // Both changes go in under one write handle, which is released when the lambda ends,
          // before the next chunk needs the storage. The earlier hit of 3001 was recorded without
          // an owner; those after this must see the link.
          auto d = s.write();
          d->summon_owners[kSummon] = kPlayerA;
          d->confirmed_summons.insert(kSummon);
        },
         {hit(kSummon, kMob2).skill(kPlainSkill), hit(kSummon, kPlayerA).skill(kPlainSkill)}}}},
      {"chunks with no one in between", nullptr, {hit(kPlayerA, kMob), hit(kPlayerB, kMob2)},
       {{nullptr, {hit(kPlayerA, kMob2), hit(kPlayerB, kMob)}}, {nullptr, {hit(kPlayerB, kPlayerA), hit(kPlayerA, kMob)}}}},
  };
}

// Runs each scenario twice, through the sink in chunks and through record_damage_event hit by hit,
// and compares the dumps. The single recording is the reference, so a scenario needs no complete
// expected state written out.
TEST(HitBatch, EveryHitLandsWhereItLandsRecordedAlone) {
  for (const Batch& b : batches()) {
    auto batched = std::make_shared<DataStorage>();
    DataStorage alone;
    // Calling an empty std::function throws, so scenarios without a setup skip it. The write
    // handles below are temporaries and are gone after each statement.
    if (b.setup) {
      b.setup(*batched->write());
      b.setup(*alone.write());
    }
    CombatSink sink(batched, std::make_shared<NpcTable>());
    // The scenario's own hits become the first step, with no change before them, so one loop
    // handles all the chunks.
    std::vector<Step> steps{{nullptr, b.hits}};
    steps.insert(steps.end(), b.more.begin(), b.more.end());
    for (const Step& step : steps) {
      if (step.before) {
        // The change goes straight to the storage, behind the sink's back and between two chunks.
        // The sink has to notice by itself that someone else has written.
        step.before(*batched);
        step.before(alone);
      }
      sink.begin_chunk();
      // The sink gets a copy, because the same events are recorded into `alone` afterwards.
      for (const DamageEvent& e : step.hits) sink.hit(DamageEvent(e));
      sink.end_chunk();
      for (const DamageEvent& e : step.hits) record_damage_event(alone, e);
    }
    EXPECT_EQ(dump(*batched), dump(alone)) << b.name;
    // Equal dumps would also result if the situation never came about in either storage. Finding
    // the expected line in the reference shows that it did.
    EXPECT_NE(dump(alone).find(b.shows), std::string::npos) << b.name << ": " << b.shows;
  }
}

// Outside a chunk nothing holds a hit back: it is in the state when the call returns.
TEST(HitBatch, AHitOutsideAChunkIsRecordedAtOnce) {
  auto storage = std::make_shared<DataStorage>();
  CombatSink sink(storage, std::make_shared<NpcTable>());
  DataStorage alone;
  // Both hits share actor and target, and the dumps are compared after each one, so a hit held
  // back until the next would show up at once.
  const DamageEvent hits[] = {hit(kPlayerA, kMob).at(kT0), hit(kPlayerA, kMob).damage(300).at(kT0 + 1)};
  for (const DamageEvent& e : hits) {
    sink.hit(DamageEvent(e));
    record_damage_event(alone, e);
    EXPECT_EQ(dump(*storage), dump(alone));
  }
}

}  // namespace
