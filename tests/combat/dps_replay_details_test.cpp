// meter-dev replay … --dump details/context/fight-buffs/fights on the three-player
// sample log (no NPC code there, so no fight qualifies for the history).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/packet_log_writer.hpp"

namespace {

// Error output is merged into the result so that a failed assertion can show it. The tests that
// compare or parse the output therefore also need a successful replay to print nothing else.
qxtest::CommandResult replay(const std::string& dump) {
  return qxtest::run_command(std::string(QX_METER_DEV) + " replay " + QX_SOURCE_DIR +
                             "/samples/three-players.txt --dump " + dump + " 2>&1");
}

nlohmann::json replay_json(const std::string& dump) {
  const auto r = replay(dump);
  // An ASSERT cannot be used in a function that returns a value, so after a failure the parser
  // still runs and may throw on the error text.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return nlohmann::json::parse(r.out);
}

TEST(DpsReplayDetails, DetailsAndContextAgreeWithTheMeter) {
  const auto snapshot = replay_json("snapshot:mostDamage");
  const auto details = replay_json("details:40001");
  const auto context = replay_json("context");
  std::map<std::string, double> by_actor;
  // An actor can have several skill rows, so they are summed first. The numeric ids become text to
  // match the keys of the snapshot's map.
  for (const auto& row : details["skills"]) by_actor[std::to_string(row["actorId"].get<int>())] += row["dmg"].get<double>();
  ASSERT_EQ(by_actor.size(), snapshot["map"].size());
  for (const auto& [id, row] : snapshot["map"].items()) {
    EXPECT_EQ(by_actor[id], row["amount"].get<double>()) << id;
    EXPECT_EQ(context["targets"][0]["actorDamage"][id].get<double>(), row["amount"].get<double>()) << id;
  }
  EXPECT_EQ(details["totalTargetDamage"], 8'000);
  EXPECT_TRUE(replay_json("details:40001:summary")["healSkills"].empty());
  // The start is the first hit, and the duration runs to the last one: 1704164647250 -
  // 1704164645000 = 2250.
  EXPECT_EQ(replay("fight-buffs:40001").out, R"({"targetId":40001,"startTimeMs":1704164645000,"durationMs":2250,"buffs":[]})" "\n");
  // A target that is not in the log is a valid request with a null answer, unlike the malformed
  // arguments below.
  EXPECT_EQ(replay("fight-buffs:5").out, "null\n");
  EXPECT_EQ(replay("fights:force").out, "[]\n");
}

TEST(DpsReplayDetails, MalformedArgumentsAreRefused) {
  // These cover a missing target id, an unknown suffix, an id that is not a number, an unknown
  // keyword and an argument to a dump that takes none.
  for (const char* dump : {"details", "details:40001:full", "fight-buffs:abc", "fights:now", "context:1"}) {
    const auto r = replay(dump);
    EXPECT_EQ(r.exit_code, 1) << dump << ": " << r.out;
  }
}

}  // namespace
