/*
 * Turns a JSON text into combat state by applying its sections in a fixed order to one MeterWorld:
 * NPC table, mob codes, identities and summons, power scalars, hits, hit points and finally the
 * party. Much of it goes through the recording functions of the combat headers, while nicknames
 * and party rows are written straight into the state through its write handle. A section that is
 * absent leaves its part of the world alone, so scenarios can be layered. A missing required key
 * throws midway, with the earlier sections already applied.
 */
#include "support/meter_scenario.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/clock.hpp"
#include "combat/damage_recording.hpp"
#include "combat/entity_state.hpp"
#include "combat/nicknames.hpp"
#include "combat/players.hpp"
#include "combat/summons.hpp"

namespace quorrix::testing {
namespace {

using nlohmann::json;

// JSON object keys are strings, so ids arrive as text. std::stoul throws on a key that doesn't
// start with a number and ignores what follows the digits: "12x" gives 12.
std::uint32_t id_of(const std::string& key) { return static_cast<std::uint32_t>(std::stoul(key)); }

}  // namespace

void record_hit(DataStorage& storage, std::int64_t t, std::uint32_t actor, std::uint32_t target,
                std::uint32_t skill, std::int32_t damage) {
  // Has to stay in scope until the recording call returns, so that the overridden time and the
  // event's own timestamp agree.
  ClockOverrideGuard clock(t);
  DamageEvent e;
  e.timestamp = static_cast<std::uint64_t>(t);
  e.actor = actor;
  e.target = target;
  e.skill = skill;
  e.damage = damage;
  record_damage_event(storage, std::move(e));
}

void apply_scenario(MeterWorld& world, std::string_view text) {
  const json j = json::parse(text);
  DataStorage& storage = *world.storage;
  if (j.contains("npcs")) {
    // Starting from a copy keeps the codes of an earlier scenario; a repeated code is overwritten.
    auto table = world.npcs->copy();
    for (const auto& [code, n] : j["npcs"].items()) {
      table[static_cast<std::int32_t>(id_of(code))] = NpcEntry{n.value("name", ""), n.value("dungeon", 0),
                                                              n.value("boss", false), n.value("dummy", false)};
    }
    world.npcs->replace(std::move(table));
  }
  if (j.contains("mobs")) {
    for (const auto& [entity, code] : j["mobs"].items()) unclassify_npc(storage, id_of(entity), code.get<std::uint32_t>());
  }
  {
    // The braces end this handle's life before the scalars and hits, whose functions take the
    // storage itself.
    auto d = storage.write();
    if (j.contains("local")) d->local_player_id = j["local"].get<std::int64_t>();
    if (j.contains("dungeon")) d->dungeon_id = j["dungeon"].get<std::int32_t>();
    if (j.contains("nicknames")) {
      // Written directly: a fixture may hold one name under several ids (as names
      // bound by the user and copied back can), which the nickname rules would evict.
      for (const auto& [entity, name] : j["nicknames"].items()) {
        d->nicknames[id_of(entity)] = name.get<std::string>();
        d->players.insert(id_of(entity));
        ++d->names_generation;
      }
    }
    for (const auto& m : j.value("marked", json::array())) d->marked_summons.insert(m.get<std::uint32_t>());
    if (j.contains("summons")) {
      for (const auto& [summon, owner] : j["summons"].items()) {
        attach_summon_locked(*d, static_cast<std::int32_t>(id_of(summon)), owner.get<std::int32_t>());
      }
    }
  }
  if (j.contains("scalars")) {
    for (const auto& [entity, values] : j["scalars"].items()) {
      for (const auto& v : values) record_power_scalar(storage, static_cast<std::int32_t>(id_of(entity)), v.get<std::int32_t>());
    }
  }
  if (j.contains("hits")) {
    for (const auto& h : j["hits"]) {
      // Time, actor and target are required and throw when missing; a hit without the other two
      // counts as skill 2000 with damage 0.
      record_hit(storage, h.at("t").get<std::int64_t>(), h.at("actor").get<std::uint32_t>(),
                 h.at("target").get<std::uint32_t>(), h.value("skill", 2000u), h.value("dmg", 0));
    }
  }
  if (j.contains("hp")) {
    for (const auto& [entity, hp] : j["hp"].items()) {
      if (hp.contains("max")) set_max_hp(storage, id_of(entity), hp["max"].get<std::int32_t>());
      if (hp.contains("current")) record_entity_state(storage, id_of(entity), hp["current"].get<std::int32_t>());
      // With current 900 and steps [500, 100], the states recorded are 900, 500, 100, and a kill
      // mark comes after them.
      for (const auto& step : hp.value("steps", json::array())) record_entity_state(storage, id_of(entity), step.get<std::int32_t>());
      if (hp.value("killed", false)) mark_killed_in_combat(storage, id_of(entity));
    }
  }
  if (j.contains("party")) {
    const auto& p = j["party"];
    auto d = storage.write();
    // The roster is replaced, not merged: a party section without rows leaves it empty.
    d->party_rows.clear();
    for (const auto& r : p.value("rows", json::array())) {
      PartyRow row;
      row.name = r.at("name").get<std::string>();
      row.class_id = r.value("class", 255);
      row.combat_power = r.value("power", 0u);
      row.dbid = r.value("dbid", std::uint64_t{0});
      row.server_id = r.value("server", 0);
      row.slot = r.value("slot", 0);
      // Keyed by name, so of two rows with the same name the later one stays.
      d->party_rows[row.name] = row;
    }
    d->party_roster_ms = p.value("at", std::int64_t{0});
    d->party_roster_stale = p.value("stale", false);
  }
}

MeterWorld scenario(std::string_view json_text) {
  MeterWorld w;
  apply_scenario(w, json_text);
  return w;
}

}  // namespace quorrix::testing
