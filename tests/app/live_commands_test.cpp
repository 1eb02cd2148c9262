// The meter, history, details and replay commands through meter-headless,
// over a data folder and a game data folder that names the replayed boss.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "app/commands/dispatch.hpp"
#include "support/boss_fight_log.hpp"
#include "support/headless_meter.hpp"

namespace {

using qxtest::OrderedJson;

// Sends requests to a headless meter and compares its JSON answers, which hold either "ok" or
// "err", with expected values. Every test builds its own Meter, whose members write the game data
// and a packet log before the meter itself starts. Tests that need combat data replay a log first
// and stop at once if that fails, since the later checks rest on it. Effects are then read back
// through further commands, through emitted events and from the files in the data folder. Each
// test ends with finish(), which has to return 0.
OrderedJson ok(OrderedJson v) { return OrderedJson{{"ok", std::move(v)}}; }
OrderedJson err(std::string text) { return OrderedJson{{"err", std::move(text)}}; }
// The wording comes from the app's own function, so a test pins which command, key and reason are
// reported rather than the sentence around them.
OrderedJson invalid(const std::string& cmd, const std::string& key, const std::string& reason) {
  return err(quorrix::app::invalid_argument_text(cmd, key, reason));
}

// A meter with its own data folder, the boss fight's log and game data.
class Meter {
 public:
  // The data folder, the game folder and the log lie side by side in one temporary folder, so
  // files_in() never lists the test's own inputs.
  Meter()
      : data_(dir_ / "data"), log_(dir_ / "packets_boss.txt"),
        meter_({"--no-capture", "--data-dir", data_.string(), "--game-data", (dir_ / "game").string()}) {}

  // Static, and handed the folder and the fight as arguments, because it runs while the Meter is
  // still being constructed.
  static qxtest::TempDir& prepare(qxtest::TempDir& dir, const qxtest::BossFight& fight) {
    qxtest::write_game_data(dir / "game", qxtest::boss_npc(fight));
    qxtest::write_packet_log(dir / "packets_boss.txt", fight.packets());
    return dir;
  }

  qxtest::HeadlessMeter& operator*() { return meter_; }
  qxtest::HeadlessMeter* operator->() { return &meter_; }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& log() const { return log_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A folder that does not exist gives an empty list: with an error code passed in, the iterator
  // starts at its end instead of throwing. Directory order is unspecified, so the names are sorted
  // and callers must compare them with a sorted list.
  std::vector<std::string> files_in(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data_ / folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before the private members because prepare() reads it during their initialisation.
  // Tests take the expected fight id, boss and packet count from it.
  qxtest::BossFight fight;

 private:
  qxtest::TempDir dir_;
  // Exists for its side effect: the comma operator runs prepare() and then yields 0. Members are
  // initialised in the order of declaration, so this must stay after dir_ and before meter_, or
  // the meter would start without its game data and log.
  int prepared_ = (prepare(dir_, fight), 0);
  std::filesystem::path data_, log_;
  // Last, so it starts when the files are in place and is destroyed first, while dir_ still
  // exists.
  qxtest::HeadlessMeter meter_;
};

// The zeros matter where a test falls back to a default summary: an answer that could not be read
// then counts as no damage.
struct ReplaySummary {
  unsigned long long packets = 0, damage_events = 0;
};
// The counts of "Replay complete. N packets, M damage events.", if that is the answer.
std::optional<ReplaySummary> summary_of(const OrderedJson& answer) {
  // An "err" answer, or an "ok" that is no string, gives no summary. Callers assert on that and
  // print the answer or the log.
  if (!answer.contains("ok") || !answer["ok"].is_string()) return std::nullopt;
  const std::string text = answer["ok"];
  ReplaySummary s;
  if (std::sscanf(text.c_str(), "Replay complete. %llu packets, %llu", &s.packets, &s.damage_events) != 2)
    return std::nullopt;
  // sscanf stops after the second number and also takes extra spaces or leading zeros, so the
  // sentence is built again from the counts and must match in full. "5 packets, 012 damage
  // events." scans as 5 and 12, but the rebuilt text says 12 and is refused.
  if (text != "Replay complete. " + std::to_string(s.packets) + " packets, " + std::to_string(s.damage_events) +
                  " damage events.")
    return std::nullopt;
  return s;
}

TEST(LiveCommands, ReplayOfABossFightReachesTheMeterAndTheHistoryOnce) {
  Meter m;
  const auto replay = m->call("replay_file", {{"filePath", m.log().string()}});
  const auto summary = summary_of(replay);
  ASSERT_TRUE(summary) << replay.dump() << m->log();
  EXPECT_EQ(summary->packets, m.fight.packets().size());
  EXPECT_GT(summary->damage_events, 0u);
  // The event carries the packet count alone, without the damage events that the answer also
  // gives.
  EXPECT_EQ(m->wait_event("replay-finished")["payload"], (OrderedJson{{"packets", m.fight.packets().size()}}));

  const auto snapshot = m->call("get_dps_snapshot");
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  std::vector<std::string> rows;
  // The ids are taken in the order the map lists them and are not sorted, so the order of the rows
  // is checked too.
  for (const auto& [id, row] : snapshot["ok"]["map"].items()) rows.push_back(id);
  EXPECT_EQ(rows, (std::vector<std::string>{"1001", "1002"})) << snapshot.dump();

  const auto history = m->call("get_fight_history");
  // One entry, although the log holds many packets of the fight: it was stored once. The assertion
  // also guards the indexing below.
  ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
  EXPECT_EQ(history["ok"][0]["id"], m.fight.fight_id());
  EXPECT_EQ(history["ok"][0]["bossName"], "Ancient Guardian");

  const auto record = m->call("load_fight", {{"id", m.fight.fight_id()}});
  EXPECT_EQ(record["ok"]["id"], m.fight.fight_id()) << record.dump();
  EXPECT_EQ(record["ok"]["durationMs"], 24'000);

  // The slash makes the id invalid, and the folder listing that follows shows that the refusal
  // removed nothing.
  EXPECT_EQ(m->call("delete_fight", {{"id", "a/b"}}), err("Invalid fight id: a/b"));
  EXPECT_EQ(m.files_in("history"), (std::vector<std::string>{m.fight.fight_id() + ".json"}));

  // A file that cannot be read changes nothing of what was there.
  const auto missing = m->call("replay_file", {{"filePath", (m.dir() / "nope.txt").string()}});
  EXPECT_EQ(missing, err("Failed to read file: No such file or directory"));
  EXPECT_EQ(m->call("replay_file", {{"filePath", m.dir().string()}}), err("Failed to read file: not a regular file"));
  // Nor does a file that is not UTF-8 far into it: the whole file is checked before anything is cleared.
  const auto not_text = m.dir() / "not-text.txt";
  // The byte 0xFF occurs in no valid UTF-8 text. It stands behind more than 100,000 plain ASCII
  // bytes, so a check of just the beginning would miss it.
  qxtest::write_file(not_text, std::string(100'000, '#') + "\n1|Client:1:2|\xFF\n");
  EXPECT_EQ(m->call("replay_file", {{"filePath", not_text.string()}}),
            err("Failed to read file: stream did not contain valid UTF-8"));
  // One fight and two rows, as after the first replay: none of the three failed replays cleared
  // anything.
  EXPECT_EQ(m->call("get_fight_history")["ok"].size(), 1u);
  EXPECT_EQ(m->call("get_dps_snapshot")["ok"]["map"].size(), 2u);

  // The reset saves nothing new (the replayed fight is marked saved) and empties the meter.
  EXPECT_EQ(m->call("reset_combat"), ok(nullptr));
  EXPECT_EQ(m->call("get_dps_snapshot")["ok"]["map"].size(), 0u);
  EXPECT_EQ(m.files_in("history").size(), 1u);

  // A text that is no packet log replays as nothing, and the windows are told.
  const auto prose = m.dir() / "notes.txt";
  qxtest::write_file(prose, "shopping list\nbread\n");
  const auto nothing = summary_of(m->call("replay_file", {{"filePath", prose.string()}}));
  ASSERT_TRUE(nothing) << m->log();
  EXPECT_EQ(nothing->packets, 0u);
  // Two events are awaited because the first replay of this test already sent one. A replay of
  // nothing still counts as finished.
  EXPECT_EQ(m->wait_events("replay-finished", 2)["payload"], (OrderedJson{{"packets", 0}}));
  EXPECT_EQ(m->finish(), 0);
}

// Eleven boss fights in one log, fought an hour from now, so that only the
// replay's own marks keep them from being saved again: the ten with the most
// damage are stored, and a later flush stores none of them again (deleted
// ones stay deleted), nor the eleventh.
TEST(LiveCommands, AReplayKeepsTheTenLargestFightsAndNoneIsSavedAgain) {
  Meter m;
  // Milliseconds since the epoch plus 3,600,000, which is one hour.
  const std::int64_t soon = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count() + 3'600'000;
  const int hits[] = {9, 14, 6, 12, 16, 7, 11, 15, 8, 13, 10};  // the least damage in the middle of the log
  std::vector<qxtest::LoggedPacket> packets;
  std::vector<std::string> largest;
  for (int i = 0; i < 11; ++i) {
    // Each fight has its own boss entity and starts 30 s after the one before, which keeps the
    // fight ids apart. For i = 2 that is entity 40003, a start at soon + 60,000 and 6 hits.
    const qxtest::BossFight fight{.boss_entity = static_cast<std::uint32_t>(40'001 + i), .t0 = soon + i * 30'000, .hits = hits[i]};
    const auto p = fight.packets();
    packets.insert(packets.end(), p.begin(), p.end());
    // Six hits is the smallest value in the list, so this fight is the one expected to be left
    // out. The other ten file names remain.
    if (hits[i] != 6) largest.push_back(fight.fight_id() + ".json");
  }
  // files_in() returns sorted names, so the expected ones need the same order.
  std::sort(largest.begin(), largest.end());
  const auto log = m.dir() / "packets_eleven.txt";
  qxtest::write_packet_log(log, packets);

  ASSERT_TRUE(summary_of(m->call("replay_file", {{"filePath", log.string()}}))) << m->log();
  EXPECT_EQ(m.files_in("history"), largest);
  // Cutting five characters takes ".json" off and leaves the id that delete_fight expects.
  for (const auto& file : largest)
    EXPECT_EQ(m->call("delete_fight", {{"id", file.substr(0, file.size() - 5)}}), ok(nullptr)) << file;
  EXPECT_EQ(m->call("reset_combat"), ok(nullptr));
  // The reset would have written any fight still unsaved, so an empty folder shows that neither
  // the ten deleted fights nor the eleventh came back.
  EXPECT_EQ(m.files_in("history"), std::vector<std::string>{});
  EXPECT_EQ(m->finish(), 0);
}

// A second replay waits for the first: the counts of each are whole replays.
TEST(LiveCommands, TwoReplaysAtOnceRunOneAfterTheOther) {
  Meter m;
  // send() is used instead of call() so that the second request goes out before the first answer
  // has been read.
  m->send(qxtest::request("replay_file", {{"filePath", m.log().string()}}));
  m->send(qxtest::request("replay_file", {{"filePath", m.log().string()}}));
  // A missing or odd answer becomes 0. The assertion below catches that for the first, and the
  // comparison catches it for the second, because twice 0 is not the first count.
  const auto first = summary_of(m->next_answer()).value_or(ReplaySummary{}).damage_events;
  const auto second = summary_of(m->next_answer()).value_or(ReplaySummary{}).damage_events;
  ASSERT_GT(first, 0u) << m->log();
  // Whichever answer comes first, the larger count must be exactly twice the smaller: 10 and 20
  // pass, 10 and 19 do not.
  EXPECT_EQ(std::min(first, second) * 2, std::max(first, second));
  // Both replays hold the same fight with the same id, so the history still has one entry.
  EXPECT_EQ(m->call("get_fight_history")["ok"].size(), 1u);
  EXPECT_EQ(m->finish(), 0);
}

TEST(LiveCommands, HistoryCommandsAnswerTheStoresTextsAndKeepTheSliceRule) {
  Meter m;
  ASSERT_TRUE(m->call("replay_file", {{"filePath", m.log().string()}}).contains("ok"));
  auto record = m->call("load_fight", {{"id", m.fight.fight_id()}})["ok"];

  // export answers the compact record, which reads back the same.
  const auto exported = m->call("export_fight_json", {{"record", record}});
  // The answer is a string holding JSON, not a JSON object, so it is parsed before the comparison.
  EXPECT_EQ(OrderedJson::parse(exported["ok"].get<std::string>()), record);

  record["id"] = "copy_1";
  EXPECT_EQ(m->call("save_fight", {{"record", record}}), ok(nullptr));
  record["id"] = "x/y";
  // Saving puts the refused id in quotation marks, whereas deleting shows it bare.
  EXPECT_EQ(m->call("save_fight", {{"record", record}}), err("Invalid fight id: \"x/y\""));
  // The id alone is no full record. Just the first 20 characters are compared, which leaves open
  // how the reason is worded.
  EXPECT_TRUE(m->call("save_fight", {{"record", OrderedJson{{"id", "only"}}}})["err"].get<std::string>().starts_with(
      quorrix::app::invalid_argument_text("save_fight", "record", "").substr(0, 20)));
  // The replayed fight and copy_1. Neither of the two refused records was stored.
  EXPECT_EQ(m->call("get_fight_history")["ok"].size(), 2u);

  const auto missing = m->call("load_fight", {{"id", "never"}});
  EXPECT_TRUE(missing["err"].get<std::string>().starts_with("Read error: ")) << missing.dump();

  // Refused ids touch nothing; single dots between characters pass the test.
  for (const std::string& id : std::vector<std::string>{"", "a\\b", "a:b", std::string("a\0b", 3), "..", "a..b"})
    EXPECT_EQ(m->call("delete_fight", {{"id", id}}), err("Invalid fight id: " + id)) << id;
  // This id is accepted, so the failure comes from the deletion itself, as no such fight exists,
  // and the text differs from that of a refused id.
  const auto dotted = m->call("delete_fight", {{"id", "a.b.c"}});
  EXPECT_TRUE(dotted["err"].get<std::string>().starts_with("Delete error: ")) << dotted.dump();

  // A fight file that is gone still has its slice files removed.
  std::filesystem::create_directories(m.data() / "slices");
  qxtest::write_file(m.data() / "slices" / "gone.qxes.gz", "x");
  qxtest::write_file(m.data() / "slices" / "gone.json", "{}");
  // The command still reports an error for the absent fight file, even though it removes both
  // slice files.
  EXPECT_TRUE(m->call("delete_fight", {{"id", "gone"}})["err"].get<std::string>().starts_with("Delete error: "));
  EXPECT_FALSE(std::filesystem::exists(m.data() / "slices" / "gone.json"));
  EXPECT_FALSE(std::filesystem::exists(m.data() / "slices" / "gone.qxes.gz"));

  EXPECT_EQ(m->call("delete_fight", {{"id", "copy_1"}}), ok(nullptr));
  EXPECT_EQ(m.files_in("history"), (std::vector<std::string>{m.fight.fight_id() + ".json"}));
  EXPECT_EQ(m->finish(), 0);
}

TEST(LiveCommands, DetailsCommandsReadTheirArgumentsStrictly) {
  Meter m;
  ASSERT_TRUE(m->call("replay_file", {{"filePath", m.log().string()}}).contains("ok"));
  const std::int64_t boss = m.fight.boss_entity;

  // Unknown targets are no error.
  const auto unknown = m->call("get_skill_details", {{"targetId", -1}});
  // The answer keeps its full shape, with zeros and empty arrays, so a page can read it like any
  // other. The buffs command answers null instead.
  EXPECT_EQ(unknown, ok(OrderedJson{{"targetId", -1}, {"maxHp", 0}, {"totalTargetDamage", 0}, {"battleTime", 0},
                                    {"startTime", 0}, {"skills", OrderedJson::array()},
                                    {"pingHistory", OrderedJson::array()}, {"healSkills", OrderedJson::array()}}));
  EXPECT_EQ(m->call("get_fight_buffs", {{"targetId", 7}}), ok(nullptr));

  // Absent and null mean the same; a one-actor filter keeps that actor's rows.
  const auto all = m->call("get_skill_details", {{"targetId", boss}});
  EXPECT_EQ(m->call("get_skill_details", {{"targetId", boss}, {"actorIds", nullptr}, {"summaryOnly", nullptr}}), all);
  EXPECT_EQ(m->call("get_skill_details", {{"targetId", boss}, {"summaryOnly", false}}), all);
  EXPECT_EQ(all["ok"]["totalTargetDamage"], 40'000);
  const auto ann = m->call("get_skill_details", {{"targetId", boss}, {"actorIds", {1001}}, {"summaryOnly", true}});
  // The loop below would pass on an empty list, so there must be at least one row.
  ASSERT_FALSE(ann["ok"]["skills"].empty()) << ann.dump();
  for (const auto& row : ann["ok"]["skills"]) EXPECT_EQ(row["actorId"], 1001);

  const auto context = m->call("get_details_context");
  EXPECT_EQ(context["ok"]["targets"].size(), 1u) << context.dump();
  EXPECT_EQ(context["ok"]["targets"][0]["targetId"], boss);
  const auto buffs = m->call("get_fight_buffs", {{"targetId", boss}});
  EXPECT_EQ(buffs["ok"]["targetId"], boss);
  EXPECT_EQ(buffs["ok"]["durationMs"], 24'000);

  // The first two values lie one step outside the signed 32-bit range, -2147483648 to 2147483647.
  // Null is refused as well, because targetId is required, unlike the optional arguments above.
  for (const OrderedJson& bad : {OrderedJson(2147483648LL), OrderedJson(-2147483649LL), OrderedJson(1.5),
                                 OrderedJson("7"), OrderedJson(nullptr)}) {
    for (const char* cmd : {"get_skill_details", "get_fight_buffs"}) {
      const auto answer = m->call(cmd, {{"targetId", bad}});
      // The error has to name the argument at fault, not merely exist.
      EXPECT_TRUE(answer.contains("err") && answer["err"].get<std::string>().find("targetId") != std::string::npos)
          << cmd << " " << bad.dump() << " " << answer.dump();
    }
  }
  // One wrong element refuses the whole list; the valid 1001 is not used on its own.
  EXPECT_TRUE(m->call("get_skill_details", {{"targetId", boss}, {"actorIds", {1001, "x"}}}).contains("err"));
  EXPECT_TRUE(m->call("get_skill_details", {{"targetId", boss}, {"summaryOnly", "true"}}).contains("err"));
  EXPECT_EQ(m->finish(), 0);
}

TEST(LiveCommands, TargetModeNamesAreExactAndAnythingElseIsLastHitByMe) {
  Meter m;
  // Each pair is the name sent and the name the snapshot then shows. Case counts, so "BossTargets"
  // is unknown. It follows trainTargets in the list, which shows that an unknown name switches to
  // lastHitByMe and does not keep the mode set before.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bossTargets", "bossTargets"}, {"mostDamage", "mostDamage"},   {"mostRecent", "mostRecent"},
      {"allTargets", "allTargets"},   {"trainTargets", "trainTargets"}, {"BossTargets", "lastHitByMe"},
      {"boss", "lastHitByMe"},        {"", "lastHitByMe"}};
  for (const auto& [sent, shown] : cases) {
    EXPECT_EQ(m->call("set_target_mode", {{"mode", sent}}), ok(nullptr)) << sent;
    EXPECT_EQ(m->call("get_dps_snapshot")["ok"]["targetMode"], shown) << sent;
  }
  // An unknown string is accepted with the fallback, but a value of another type is an argument
  // error.
  EXPECT_EQ(m->call("set_target_mode", {{"mode", 3}}), invalid("set_target_mode", "mode", "expected a string, found a number"));
  EXPECT_EQ(m->finish(), 0);
}

}  // namespace
