// A replayed boss fight of 24 s: the fight record that `fights:force` gives holds
// the same per-person damage as the meter snapshot, names masked but the local
// player's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/identity_records.hpp"
#include "support/packet_log_writer.hpp"
#include "support/stream_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qxtest;

constexpr std::uint32_t kBossEntity = 40'001;
constexpr std::uint32_t kBossCode = 2'400'001;  // a boss in the placeholder NPC table
constexpr std::uint32_t kAnn = 1'001, kBo = 1'002;
constexpr std::uint16_t kAnyOpcode = 0x0101;
constexpr std::int64_t kT0 = 1'704'164'645'000;

// The identity records come first and the boss's spawn 100 ms later, so players and target are
// known before the first hit. Ann's is the self record, which makes her the local player whose
// name stays unmasked.
std::vector<LoggedPacket> boss_fight() {
  std::vector<LoggedPacket> p = {
      {std::to_string(kT0), cat({message(kAnyOpcode, self_record(kAnn, "Annelise", 1001, 29, 50)),
                                 message(kAnyOpcode, player_record(kBo, "Borislav"))})},
      {std::to_string(kT0 + 100),
       message(0x3640, Writer().raw(spawn_head(kBossEntity, 0x10)).raw(npc_block(kBossCode)).fill(4))},
  };
  // 25 hits each, one a second, over 24 s.
  for (int i = 0; i < 25; ++i) {
    // Hits run from kT0 + 1000 (i = 0) to kT0 + 25000 (i = 24): 25 hits but 24 gaps, hence the
    // 24000 ms expected below. The fight's id carries the time of the first hit, not kT0.
    const std::int64_t t = kT0 + 1'000 + i * 1'000;
    p.push_back({std::to_string(t), cat({damage_message({hit(kBossEntity, kAnn, 11'010'000, 1'000)}),
                                         damage_message({hit(kBossEntity, kBo, 12'010'000, 600)})})});
  }
  return p;
}

}  // namespace

TEST(BossFightReplay, FightRecordAgreesWithTheMeter) {
  TempDir dir;
  write_packet_log(dir / "boss.txt", boss_fight());
  const std::string replay = std::string(QX_METER_DEV) + " replay '" + (dir / "boss.txt").string() + "' --gamedata '" +
                             QX_SOURCE_DIR + "/data' --dump ";

  // Standard error is dropped so that it cannot mix with the JSON to be parsed.
  const auto fights = run_command(replay + "fights:force 2>/dev/null");
  ASSERT_EQ(fights.exit_code, 0) << fights.out;
  const auto records = nlohmann::json::parse(fights.out);
  ASSERT_EQ(records.size(), 1u) << fights.out;
  const auto& fight = records[0];
  EXPECT_EQ(fight["id"], "auto_40001_" + std::to_string(kT0 + 1'000));
  EXPECT_EQ(fight["durationMs"], 24'000);

  const auto snapshot = run_command(replay + "snapshot:bossTargets 2>/dev/null");
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.out;
  const auto rows = nlohmann::json::parse(snapshot.out)["map"];
  ASSERT_EQ(rows.size(), 2u) << snapshot.out;

  // The record lists damage by skill, so an actor's entries are added up, starting from the 0 that
  // operator[] gives a new id. An actor absent from the record reads as 0 and fails the comparison
  // with the meter.
  std::map<std::int64_t, std::int64_t> fight_damage;
  std::map<std::int64_t, std::string> fight_names;
  for (const auto& skill : fight["details"]["skills"])
    fight_damage[skill["actorId"].get<std::int64_t>()] += skill["dmg"].get<std::int64_t>();
  for (const auto& actor : fight["actors"])
    fight_names[actor["actorId"].get<std::int64_t>()] = actor["nickname"].get<std::string>();
  for (const auto& [id, row] : rows.items()) {
    EXPECT_EQ(fight_damage[std::stoll(id)], row["amount"].get<double>()) << id;
  }
  // 25 hits of 1000 each. The loop above shows only that the two dumps agree, not that their
  // totals are right.
  EXPECT_EQ(fight_damage[kAnn], 25'000);
  EXPECT_EQ(fight_names[kAnn], "Annelise");     // the local player's own name stays
  // Five letters are hidden but four stars shown, so the mask is not as long as the name.
  EXPECT_EQ(fight_names[kBo], "Bo****v");       // everyone else's is masked
}
