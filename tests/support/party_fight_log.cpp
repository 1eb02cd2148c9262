#include "support/party_fight_log.hpp"

#include "support/abnormal_messages.hpp"
#include "support/identity_records.hpp"
#include "support/stream_builder.hpp"

namespace qxtest {

namespace {

using Fight = PartyBossFight;

constexpr std::uint32_t kAnnelise = 1'001, kBorislav = 1'002, kCordelia = 1'003, kDariusz = 1'004;
constexpr std::uint16_t kAnyOpcode = 0x0101;
constexpr std::int32_t kDungeon = 610'011;  // the boss's dungeon in the placeholder data

constexpr std::uint32_t kSprintMantra = 181'600'101, kStun = 104, kBleeding = 105;

// One skill used every `every` seconds from second `phase`; the damage varies
// within `spread` above `base`, and every `crit_every`-th use is a critical hit
// worth half as much again.
struct Attack {
  std::uint32_t actor;
  std::uint32_t skill;
  int every;
  int phase;
  std::uint32_t base;
  std::uint32_t spread;
  int crit_every;
};

constexpr Attack kAttacks[] = {
    {kAnnelise, 11'010'000, 1, 0, 2'300, 400, 5},    // Gladiator Strike
    {kAnnelise, 11'020'000, 6, 3, 6'500, 900, 3},    // Sweeping Blade, leaves the boss bleeding
    {kBorislav, 12'010'000, 1, 0, 1'400, 300, 7},    // Templar Smite
    {kBorislav, 12'340'000, 10, 5, 3'000, 500, 4},   // Shield Bash, stuns the boss
    {kCordelia, 16'010'000, 2, 1, 2'900, 600, 4},    // Spirit Bolt
    {Fight::kSpiritEntity, 100'510, 1, 0, 800, 250, 9},  // the fire spirit's attack
    {kDariusz, 18'010'000, 1, 0, 1'200, 250, 6},     // Chanter Chant
};

struct Swing {
  DamageRecord record;
  std::uint32_t damage;
};

// The hits of second `s` of the fight, in the order of kAttacks.
std::vector<Swing> swings_at(int s) {
  std::vector<Swing> out;
  for (const Attack& a : kAttacks) {
    if (s % a.every != a.phase % a.every || s < a.phase) continue;
    const int use = (s - a.phase) / a.every;
    std::uint32_t damage = a.base + static_cast<std::uint32_t>(s * 7'919 + a.skill % 1'000 + a.actor) % a.spread;
    DamageRecord r = hit(Fight::kBossEntity, a.actor, a.skill, 0);
    if (use % a.crit_every == a.crit_every - 1) {
      damage += damage / 2;
      r.kind = 3;  // a critical hit
    }
    r.values = {1, damage};
    out.push_back({r, damage});
  }
  return out;
}

Abnormal abnormal_on(std::uint32_t entity, std::uint32_t instance, std::uint32_t id, std::uint32_t caster,
                     std::int64_t at, std::int64_t duration) {
  Abnormal a;
  a.entity = entity;
  a.instance = instance;
  a.id = id;
  a.caster = caster;
  return timed(a, duration, at + duration);
}

// A roster row; the class numbers are the game's (5 Gladiator, 9 Templar, 21 Spiritmaster, 33 Chanter).
Member member(std::uint8_t slot, std::string_view name, std::uint32_t class_number, std::uint64_t power) {
  return {.slot = slot, .name = name, .class_number = class_number, .gear = 2'400u + slot * 35u, .power = power};
}

// The entity-state record that carries an entity's current HP.
ByteVec current_hp(std::uint32_t entity, std::uint32_t hp) {
  return message(kAnyOpcode, Writer().u8(0x8D).varint(entity).raw({0x02, 0x01, 0x00}).u32(hp).fill(4));
}

}  // namespace

const std::vector<PartyFightMember>& PartyBossFight::members() {
  static const std::vector<PartyFightMember> kMembers = {
      {kAnnelise, "Annelise"}, {kBorislav, "Borislav"}, {kCordelia, "Cordelia"}, {kDariusz, "Dariusz"}};
  return kMembers;
}

std::int64_t PartyBossFight::boss_max_hp() {
  std::int64_t total = 0;
  for (int s = 0; s < kSeconds; ++s) {
    for (const Swing& w : swings_at(s)) total += w.damage;
  }
  return total;
}

std::vector<LoggedPacket> PartyBossFight::packets() {
  const auto max_hp = static_cast<std::uint32_t>(boss_max_hp());
  const ByteVec identities = cat({message(kAnyOpcode, self_record(kAnnelise, "Annelise", 1001, 5, 50)),
                                   message(kAnyOpcode, player_record(kBorislav, "Borislav")),
                                   message(kAnyOpcode, player_record(kCordelia, "Cordelia")),
                                   message(kAnyOpcode, player_record(kDariusz, "Dariusz"))});
  const ByteVec party = message(kAnyOpcode, roster(kDungeon, 4,
                                                   {member(1, "Annelise", 5, 48'210), member(2, "Borislav", 9, 45'870),
                                                    member(3, "Cordelia", 21, 47'390), member(4, "Dariusz", 33, 44'120)}));
  const ByteVec boss =
      message(0x3640, Writer().raw(spawn_head(kBossEntity, 0x10)).raw(npc_block(kBossCode)).raw(hp_pair(max_hp, max_hp)).fill(4));
  const ByteVec spirit =
      message(0x3640, Writer().raw(spawn_head(kSpiritEntity, 0x5F, "Spirit of Fire")).raw(parent_key(kCordelia)).fill(4));
  std::vector<LoggedPacket> p = {{std::to_string(kT0), identities},
                                 {std::to_string(kT0 + 100), party},
                                 {std::to_string(kT0 + 200), boss},
                                 {std::to_string(kT0 + 300), spirit}};

  std::uint32_t hp = max_hp;
  std::uint32_t instance = 1;
  // Buffs still on, by (entity, instance), with the second they come off.
  struct Lasting {
    std::uint32_t entity, instance;
    int off_at;
  };
  std::vector<Lasting> lasting;
  for (int s = 0; s < kSeconds; ++s) {
    const std::int64_t t = kT0 + 1'000 + s * 1'000LL;
    ByteVec line;
    for (auto it = lasting.begin(); it != lasting.end();) {
      if (it->off_at != s) {
        ++it;
        continue;
      }
      append(line, removed(it->entity, {{it->instance, 1}}));
      it = lasting.erase(it);
    }
    auto put_on = [&](std::uint32_t entity, std::uint32_t id, std::uint32_t caster, int seconds) {
      append(line, applied(abnormal_on(entity, instance, id, caster, t, seconds * 1'000LL)));
      lasting.push_back({entity, instance++, s + seconds});
    };
    if (s % 30 == 0) {
      for (const auto& m : members()) put_on(m.entity, kSprintMantra, kDariusz, 20);
    }
    for (const Swing& w : swings_at(s)) {
      append(line, damage_message({w.record}));
      if (w.record.skill == 11'020'000) put_on(kBossEntity, kBleeding, kAnnelise, 5);
      if (w.record.skill == 12'340'000) put_on(kBossEntity, kStun, kBorislav, 2);
      hp -= w.damage;
    }
    append(line, current_hp(kBossEntity, hp));
    if (s == kSeconds - 1) append(line, death(kBossEntity, 3));
    p.push_back({std::to_string(t), line});
  }
  return p;
}

}  // namespace qxtest
