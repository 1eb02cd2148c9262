// Capture and identity commands: the status object, the pause switch, the
// device choice, the game-window queries and the rules by which a name or id
// from the page yields to the game's own.
#include <gtest/gtest.h>

#include "app/commands/dispatch.hpp"
#include "pipeline/capture_drops.hpp"
#include "pipeline/game_window.hpp"
#include "combat/local_player.hpp"
#include "combat/nicknames.hpp"
#include "base/logger.hpp"
#include "support/app_under_test.hpp"
#include "support/headless_meter.hpp"

namespace {

using qxtest::OrderedJson;
using Json = quorrix::app::Json;
using quorrix::logging::Level;

// Counts matches that do not overlap, resuming behind the end of each one: "aaaa" holds "aa"
// twice. The part must not be empty, or the search would stay at one position.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(CaptureCommands, FreshStatusPauseSwitchAndDevicesThroughTheHeadlessMeter) {
  qxtest::HeadlessMeter m;
  // Comparing the dumped text pins the member names, their order and the kind of each value, so a
  // null port differs from 0.
  EXPECT_EQ(m.call("get_capture_status")["ok"].dump(),
            R"({"characterName":null,"characterNameFromGame":false,"device":"","droppedPackets":0,"ip":"127.0.0.1",)"
            R"("localPlayerId":null,"locked":false,"port":null})");
  EXPECT_EQ(m.call("is_capture_suspended"), OrderedJson({{"ok", false}}));
  EXPECT_EQ(m.call("suspend_capture", {{"suspended", true}}), OrderedJson({{"ok", nullptr}}));
  // Suspending twice is accepted and, as the log count at the end shows, writes its line both
  // times.
  EXPECT_EQ(m.call("suspend_capture", {{"suspended", true}}), OrderedJson({{"ok", nullptr}}));
  // 0 is not taken as false. The next query still answers true, so the refused call did not resume
  // the capture.
  EXPECT_EQ(m.call("suspend_capture", {{"suspended", 0}})["err"],
            quorrix::app::invalid_argument_text("suspend_capture", "suspended", "expected a boolean, found a number"));
  EXPECT_EQ(m.call("is_capture_suspended"), OrderedJson({{"ok", true}}));
  EXPECT_EQ(m.call("suspend_capture", {{"suspended", false}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("get_available_devices"), OrderedJson({{"ok", OrderedJson::array()}}));
  EXPECT_EQ(m.call("test_auto_hide")["ok"].dump(), R"({"aion2_foreground":false,"aion2_title":null})");
  EXPECT_EQ(m.call("get_aion2_window_title"), OrderedJson({{"ok", nullptr}}));
  // The meter is finished before its log is counted, so the counts cover the whole run.
  ASSERT_EQ(m.finish(), 0);
  EXPECT_EQ(count_of(m.log(), "Capture suspended"), 2u) << m.log();
  EXPECT_EQ(count_of(m.log(), "Capture resumed"), 1u) << m.log();
}

TEST(CaptureCommands, LockedPortDeviceChoiceAndResetOfTheDetection) {
  qxtest::AppUnderTest app;
  auto& detector = *app.state().port_detector;
  detector.observe(7777, 7777, 50000, "lo loopback");
  detector.try_lock(7777, 50000, "lo loopback");
  ASSERT_EQ(detector.locked_port(), 7777);
  auto status = app.call("get_capture_status").value();
  EXPECT_EQ(status["device"], "lo loopback");
  // With a lock in place the ip member carries the device text too; after the reset below it
  // returns to 127.0.0.1.
  EXPECT_EQ(status["ip"], "lo loopback");
  EXPECT_EQ(status["locked"], true);
  EXPECT_EQ(status["port"], 7777);

  // Packets capture lost since the lock are said: the fight's numbers may be low.
  quorrix::forget_capture_drops();
  // Both numbers of the note add up: 3 and 2 are reported as 5.
  quorrix::note_capture_drops("lo loopback", {3, 2});
  EXPECT_EQ(app.call("get_capture_status").value()["droppedPackets"], 5);
  quorrix::mark_capture_drops();
  EXPECT_EQ(app.call("get_capture_status").value()["droppedPackets"], 0) << "none since the mark";
  // The count restarts at the mark and covers other devices as well, so this note gives 1, not 6.
  quorrix::note_capture_drops("eth0", {0, 1});
  EXPECT_EQ(app.call("get_capture_status").value()["droppedPackets"], 1);
  // The drop count is not part of the app object, so it is cleared again to leave nothing behind
  // for other tests.
  quorrix::forget_capture_drops();

  // The text is trimmed, and a blank one clears the choice. The escaped case holds an ideographic,
  // a no-break and an em space, so trimming must know Unicode spaces and not just ASCII ones.
  for (auto [text, manual] : {std::pair<std::string, std::optional<std::string>>{"  eth0  ", "eth0"},
                              {"   ", std::nullopt}, {"wlan0", "wlan0"}, {"", std::nullopt},
                              {"\u3000\u00A0\u2003", std::nullopt}}) {
    ASSERT_EQ(app.call("set_manual_device", {{"device", text}}).value(), Json(nullptr));
    EXPECT_EQ(detector.manual_device(), manual) << "'" << text << "'";
    EXPECT_EQ(detector.locked_port(), 7777);  // the choice does not release the lock
  }

  // Set just before the reset to show that the reset releases the lock and the ping but keeps the
  // device the user chose.
  ASSERT_EQ(app.call("set_manual_device", {{"device", "eth1"}}).value(), Json(nullptr));
  ASSERT_EQ(app.call("reset_auto_detection").value(), Json(nullptr));
  EXPECT_EQ(detector.locked_port(), std::nullopt);
  EXPECT_EQ(detector.manual_device(), "eth1");
  EXPECT_EQ(app.state().ping_tracker->latest_ping(), std::nullopt);
  EXPECT_EQ(app.call("get_capture_status").value()["ip"], "127.0.0.1");
}

TEST(CaptureCommands, GameWindowQueriesGoThroughTheLister) {
  using quorrix::FakeWindowLister;
  using quorrix::WindowInfo;
  // The foreground member is an index into windows, and no value means that no window is in front.
  struct Case {
    std::vector<WindowInfo> windows;
    std::optional<std::size_t> foreground;
    Json test, title;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, {{"aion2_foreground", false}, {"aion2_title", nullptr}}, nullptr},
      {{{"Editor", "/usr/bin/editor", true}, {"AION2 - Client", std::nullopt, true}},
       0,
       {{"aion2_foreground", false}, {"aion2_title", "AION2 - Client"}},
       "AION2 - Client"},
      {{{"Game", "C:\\Games\\AION2.EXE", true}}, 0, {{"aion2_foreground", true}, {"aion2_title", "Game"}}, "Game"},
  };
  // In the second case the editor at index 0 is in front, so the game is found by its title but is
  // not the foreground window. In the third the title says nothing, and the window counts because
  // its executable is AION2.EXE.
  for (const auto& c : cases) {
    // Each case builds its own services and app, because the lister is handed over when the app is
    // made.
    quorrix::app::PlatformServices platform;
    platform.game_windows = std::make_shared<FakeWindowLister>(c.windows, c.foreground);
    qxtest::AppUnderTest app(std::move(platform));
    EXPECT_EQ(app.call("test_auto_hide").value(), c.test);
    EXPECT_EQ(app.call("get_aion2_window_title").value(), c.title);
  }
}

// The identity the page sends, against what the game said.
class Identity : public ::testing::Test {
 protected:
  quorrix::DataStorage& storage() { return *app_.state().storage; }
  Json status() { return app_.call("get_capture_status").value(); }
  quorrix::Result<Json> call(std::string cmd, Json args) { return app_.call(std::move(cmd), std::move(args)); }
  // Sets the id directly in storage, so a test can begin with a known player without going through
  // a command.
  void player(std::int64_t id) { storage().write()->local_player_id = id; }
  std::optional<std::string> name_of(quorrix::EntityId id) { return quorrix::nickname_of(storage(), id); }

  qxtest::AppUnderTest app_;
  // Declared after the app, so capturing begins once the app is built and ends before it is
  // destroyed.
  quorrix::logging::LogCapture log_;
};

TEST_F(Identity, CharacterNameIsStoredAsSentAndBoundTrimmedToTheKnownPlayer) {
  player(1234);
  ASSERT_EQ(call("set_character_name", {{"name", "  Lyra  "}, {"manual", false}}).value(), Json(nullptr));
  // The stored name keeps its spaces while the nickname bound to the player id loses them.
  EXPECT_EQ(status()["characterName"], "  Lyra  ");
  EXPECT_EQ(name_of(1234), "Lyra");

  // An empty name is stored as sent but is not bound, so the player keeps the earlier nickname.
  ASSERT_EQ(call("set_character_name", {{"name", ""}, {"manual", true}}).value(), Json(nullptr));
  EXPECT_EQ(status()["characterName"], "");
  EXPECT_EQ(name_of(1234), "Lyra");

  // Identified from the game's records: the page does not name that id.
  storage().write()->scope_identified = true;
  // The name shown still changes here; only the binding to the id is held back. The manual flag
  // may be left out.
  ASSERT_EQ(call("set_character_name", {{"name", "Other"}}).value(), Json(nullptr));
  EXPECT_EQ(status()["characterName"], "Other");
  EXPECT_EQ(name_of(1234), "Lyra");
}

TEST_F(Identity, TheGamesOwnNameWinsUnlessTheUserInsists) {
  quorrix::set_self_identity(storage(), 77, std::string("Ayla"));
  EXPECT_EQ(status()["characterNameFromGame"], true);
  // The command succeeds but has no effect: neither the name shown nor the nickname of id 77
  // changes.
  ASSERT_EQ(call("set_character_name", {{"name", "Typed"}}).value(), Json(nullptr));
  EXPECT_EQ(status()["characterName"], "Ayla");
  EXPECT_EQ(name_of(77), std::nullopt);
  // With the manual flag the same call replaces the name and also binds it to id 77.
  ASSERT_EQ(call("set_character_name", {{"name", "Typed"}, {"manual", true}}).value(), Json(nullptr));
  EXPECT_EQ(status()["characterName"], "Typed");
  EXPECT_EQ(name_of(77), "Typed");

  // Id 0 means clearing the player. Without the flag it is ignored and logged, and with the flag
  // further down it empties localPlayerId.
  ASSERT_EQ(call("bind_local_actor_id", {{"actorId", 0}}).value(), Json(nullptr));
  EXPECT_EQ(log_.count(Level::Info, "bind_local_actor_id: ignored 0 (the game named Some(77))"), 1u);
  EXPECT_EQ(status()["localPlayerId"], 77);
  // The page may not move the player to another id either, and the refusal shows only in the
  // missing nickname, as the call itself answers normally.
  ASSERT_EQ(call("bind_local_nickname", {{"actorId", 500}, {"nickname", "Nope"}}).value(), Json(nullptr));
  EXPECT_EQ(name_of(500), std::nullopt);
  ASSERT_EQ(call("bind_local_actor_id", {{"actorId", 0}, {"manual", true}}).value(), Json(nullptr));
  EXPECT_EQ(log_.count(Level::Info, "bind_local_actor_id: cleared"), 1u);
  EXPECT_EQ(status()["localPlayerId"], nullptr);
}

// A name inferred from loot records is not the game's own: it shows as such,
// and the page's name and nickname replace it.
TEST_F(Identity, ANameInferredFromLootYieldsToThePage) {
  quorrix::identify_local_player_from_party_scope(storage(), 1234);
  ASSERT_TRUE(quorrix::identify_local_player_from_loot(storage(), 9'001, 1234, "Looted"));
  EXPECT_EQ(status()["characterName"], "Looted");
  EXPECT_EQ(status()["characterNameFromGame"], false);
  // No manual flag is needed here, unlike in the test above where the game itself gave the name.
  ASSERT_EQ(call("set_character_name", {{"name", "Typed"}}).value(), Json(nullptr));
  EXPECT_EQ(status()["characterName"], "Typed");
  ASSERT_EQ(call("bind_local_nickname", {{"actorId", 500}, {"nickname", "Mine"}}).value(), Json(nullptr));
  EXPECT_EQ(name_of(500), "Mine");
  EXPECT_EQ(status()["localPlayerId"], 500);
}

TEST_F(Identity, ActorIdBindsTheIdAndAppliesTheStoredName) {
  // The name is stored before any id is known; binding the id then applies it, trimmed.
  storage().write()->local_player_nickname = " Mira ";
  ASSERT_EQ(call("bind_local_actor_id", {{"actorId", 4321}}).value(), Json(nullptr));
  EXPECT_EQ(status()["localPlayerId"], 4321);
  EXPECT_EQ(name_of(4321), "Mira");
  EXPECT_EQ(log_.count(Level::Info, "bind_local_actor_id: 4321"), 1u);
  // The same id again: no line, but a name changed meanwhile is applied.
  storage().write()->local_player_nickname = "Mira2";
  ASSERT_EQ(call("bind_local_actor_id", {{"actorId", 4321}}).value(), Json(nullptr));
  // The count is still 1, so the second call logged nothing although it applied the new name.
  EXPECT_EQ(log_.count(Level::Info, "bind_local_actor_id: 4321"), 1u);
  EXPECT_EQ(name_of(4321), "Mira2");
}

TEST_F(Identity, NicknameBindsIdsUpTo89999999AndMakesThemTheLocalPlayer) {
  // One above the limit: the call answers normally but binds nothing and sets no player.
  ASSERT_EQ(call("bind_local_nickname", {{"actorId", 90'000'000}, {"nickname", "Far"}}).value(), Json(nullptr));
  EXPECT_EQ(name_of(90'000'000), std::nullopt);
  EXPECT_EQ(status()["localPlayerId"], nullptr);
  // The nickname keeps its spaces here, while set_character_name trims before binding.
  ASSERT_EQ(call("bind_local_nickname", {{"actorId", 89'999'999}, {"nickname", " Edge "}}).value(), Json(nullptr));
  EXPECT_EQ(name_of(89'999'999), " Edge ");
  EXPECT_EQ(status()["localPlayerId"], 89'999'999);
  EXPECT_EQ(log_.count(Level::Info, "bind_local_nickname: 89999999 -> \" Edge \" (was None)"), 1u);
  ASSERT_EQ(call("bind_local_nickname", {{"actorId", 89'999'999}, {"nickname", "Edge"}}).value(), Json(nullptr));
  // A difference in spaces alone counts as a change, and the line gives the old name in quotes so
  // that the spaces can be seen.
  EXPECT_EQ(log_.count(Level::Info, "bind_local_nickname: 89999999 -> \"Edge\" (was Some(\" Edge \"))"), 1u);
}

// An id beyond 32 bits would bind whatever entity its low bits name; a
// nickname for an id below 1 would do the same. Both are refused up front.
TEST_F(Identity, IdsOutsideTheEntityRangeAndMistypedIdsAreRefusedBeforeAnyEffect) {
  auto invalid = [](const std::string& cmd, const std::string& reason) {
    return quorrix::app::invalid_argument_text(cmd, "actorId", reason);
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bind_local_actor_id", {{"actorId", 4'294'967'296LL + 1234}},
       invalid("bind_local_actor_id", "4294968530 is not an entity id (at most 4294967295)")},
      {"bind_local_actor_id", {{"actorId", 1.5}}, invalid("bind_local_actor_id", "expected a signed 64-bit integer, found a fraction or exponent number")},
      {"bind_local_actor_id", {{"actorId", "1234"}}, invalid("bind_local_actor_id", "expected a signed 64-bit integer, found a string")},
      {"bind_local_actor_id", {{"actorId", 18'446'744'073'709'551'615ULL}},
       invalid("bind_local_actor_id", "18446744073709551615 is out of range for a signed 64-bit integer")},
      {"bind_local_nickname", {{"actorId", 0}, {"nickname", "Zero"}},
       invalid("bind_local_nickname", "0 is not an entity id (at least 1)")},
      {"bind_local_nickname", {{"actorId", -4'294'966'062LL}, {"nickname", "Wrap"}},
       invalid("bind_local_nickname", "-4294966062 is not an entity id (at least 1)")},
  };
  // The out-of-range ids are built around 1234: 4294968530 and -4294966062 both have 1234 in their
  // low 32 bits. That is why the checks after the loop look for a nickname on id 1234.
  for (const auto& c : cases) {
    auto answer = call(c.cmd, c.args);
    ASSERT_FALSE(answer) << c.cmd << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(status()["localPlayerId"], nullptr);
  EXPECT_EQ(name_of(1234), std::nullopt);
  // Looks at the storage itself, so a name bound to an id the test did not think of would be
  // noticed too.
  EXPECT_TRUE(storage().read()->bound_names.empty());
  // The largest entity id is still accepted.
  ASSERT_EQ(call("bind_local_actor_id", {{"actorId", 4'294'967'295LL}}).value(), Json(nullptr));
  // The id comes back as 4294967295 and not as -1, so it is not narrowed to a signed 32-bit number
  // on the way.
  EXPECT_EQ(status()["localPlayerId"], 4'294'967'295LL);
}

}  // namespace
