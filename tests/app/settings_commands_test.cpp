// Settings and diagnostics commands: the store round trip and its one event,
// the all-targets window, the language reload, the two log switches, the
// diagnostic records and the page's log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/commands/dispatch.hpp"
#include "support/app_under_test.hpp"
#include "support/headless_meter.hpp"
#include "support/temp_dir.hpp"

namespace {

using qxtest::OrderedJson;
using Json = quorrix::app::Json;

// Drives the settings, logging and diagnostics commands and checks what they answer, store,
// announce and log. Tests that need the log, the event list or a restart use HeadlessMeter and
// read its log and events after finish() has returned 0. Tests that look at the calculator, the
// name tables or the store itself use AppUnderTest, which gives direct access to that state. Log
// checks count matches, so a message written twice fails just as a missing one does.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search goes on behind the whole match, so matches do not overlap: "aa" is found twice in
  // "aaaa". The part must not be empty, or the position would never advance.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(SettingsCommands, StoreRoundTripWithOneEventPerChangeThroughTheHeadlessMeter) {
  qxtest::HeadlessMeter m;
  // The spaces around the number are stored and announced exactly as sent; trimming is left to
  // whoever reads the number.
  EXPECT_EQ(m.call("update_settings", {{"key", "dpsMeter.allTargetsWindowMs"}, {"value", " 60000 "}}),
            OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("update_settings", {{"key", "dpsMeter.allTargetsWindowMs"}, {"value", " 60000 "}}),
            OrderedJson({{"ok", nullptr}}));  // unchanged: no second event
  // A value of the wrong type is an error answer, and the key must not turn up in the store
  // afterwards.
  EXPECT_EQ(m.call("update_settings", {{"key", "a.b"}, {"value", 5}})["err"],
            quorrix::app::invalid_argument_text("update_settings", "value", "expected a string, found a number"));
  auto settings = m.call("get_settings")["ok"];
  EXPECT_EQ(settings["dpsMeter.allTargetsWindowMs"], " 60000 ");
  EXPECT_EQ(settings.count("a.b"), 0u);

  EXPECT_EQ(m.call("clear_settings"), OrderedJson({{"ok", nullptr}}));
  // Clearing a store that is already empty succeeds too.
  EXPECT_EQ(m.call("clear_settings"), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("get_settings"), OrderedJson({{"ok", OrderedJson::object()}}));
  // set_language accepts a code that has no tables and stores it under dpsMeter.language, here as
  // the only entry after the clear.
  EXPECT_EQ(m.call("set_language", {{"language", "xx"}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("get_settings")["ok"], OrderedJson({{"dpsMeter.language", "xx"}}));
  ASSERT_EQ(m.finish(), 0);

  std::vector<OrderedJson> changes;
  for (auto& e : m.events())
    if (e["event"] == "setting-changed") changes.push_back(e);
  // Of all the calls above only the first update is announced. The repeated value, the refused
  // number, both clears and the language change add no setting-changed event.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], OrderedJson({{"event", "setting-changed"},
                                     {"label", nullptr},
                                     {"payload", {{"key", "dpsMeter.allTargetsWindowMs"}, {"value", " 60000 "}}}}));
  EXPECT_EQ(count_of(m.log(), "Language change requested: \"xx\""), 1u) << m.log();
  EXPECT_EQ(count_of(m.log(), "No i18n data dir available for language reload"), 0u) << m.log();
}

// The settings file's reader skips a file over its cap, so a change that would
// make one is refused at once, and every setting already there is kept.
TEST(SettingsCommands, AValueTheSettingsFileCannotHoldIsRefusedAndNothingIsLost) {
  // The folder belongs to the test and not to a meter, so the second meter can start on what the
  // first one left behind.
  qxtest::TempDir dir;
  const std::string data = (dir / "data").string();
  const std::string big(5'000'000, 'x');
  {
    qxtest::HeadlessMeter m({"--no-capture", "--data-dir", data});
    EXPECT_EQ(m.call("update_settings", {{"key", "dpsMeter.theme"}, {"value", "dark"}}), OrderedJson({{"ok", nullptr}}));
    // Both commands that store text from the page are tried, as a limit kept in only one of them
    // would let the other make the file too large.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, OrderedJson>>{
             {"update_settings", {{"key", "dpsMeter.note"}, {"value", big}}},
             {"set_language", {{"language", big}}},
         }) {
      const auto answer = m.call(cmd, args);
      ASSERT_TRUE(answer.contains("err")) << cmd;
      EXPECT_TRUE(answer["err"].get<std::string>().starts_with("Settings too large: ")) << answer["err"];
    }
    const auto settings = m.call("get_settings")["ok"];
    EXPECT_EQ(settings["dpsMeter.theme"], "dark");
    EXPECT_FALSE(settings.contains("dpsMeter.note") || settings.contains("dpsMeter.language")) << settings.dump();
    ASSERT_EQ(m.finish(), 0);
    // The refused text is logged cut, with its size.
    const std::string log = m.log();
    // Three of the letters, the ellipsis and the full byte count must appear together, and exactly
    // once.
    EXPECT_EQ(count_of(log, "xxx\u2026\" (5000000 bytes)"), 1u);
    std::size_t longest = 0;
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
      // The last line may have no line break. find then gives npos, and the minimum turns that
      // into the end of the log, which also ends the loop.
      end = std::min(log.find('\n', at), log.size());
      longest = std::max(longest, end - at);
    }
    EXPECT_LT(longest, 4096u);
  }
  // A new meter on the same folder has only the file to go by, so this shows that the file was
  // kept readable and not just the settings in memory.
  qxtest::HeadlessMeter again({"--no-capture", "--data-dir", data});
  const auto settings = again.call("get_settings")["ok"];
  EXPECT_EQ(settings["dpsMeter.theme"], "dark") << settings.dump();
  EXPECT_FALSE(settings.contains("dpsMeter.note") || settings.contains("dpsMeter.language")) << settings.dump();
  ASSERT_EQ(again.finish(), 0);
}

// Text from the page goes into the log quoted: a line break in it cannot
// start a forged line of its own.
TEST(SettingsCommands, PageTextInTheLogCannotStartALine) {
  qxtest::HeadlessMeter m;
  EXPECT_EQ(m.call("set_language", {{"language", "en\n2026-01-01 ERROR forged line"}}), OrderedJson({{"ok", nullptr}}));
  ASSERT_EQ(m.finish(), 0);
  // The expected text holds a backslash and an n where the page sent a real line break.
  EXPECT_EQ(count_of(m.log(), "Language change requested: \"en\\n2026-01-01 ERROR forged line\""), 1u) << m.log();
  EXPECT_EQ(count_of(m.log(), "\n2026-01-01 ERROR forged"), 0u) << m.log();
}

TEST(SettingsCommands, AllTargetsWindowTextsAreStoredAnnouncedAndClamped) {
  struct Case {
    std::string key, value;
    std::optional<std::int64_t> window;  // none: the calculator keeps its window
  };
  // Whole numbers are cut to the range 10000 to 900000: 5000 and -1 become 10000, 900001 becomes
  // 900000. Outer spaces and a leading plus are allowed. A unit, an exponent, a lone plus, an
  // empty text or twenty digits, too many for 64 bits, leave the window alone, and so does a key
  // that differs only in case.
  const std::vector<Case> cases = {
      {"dpsMeter.allTargetsWindowMs", "5000", 10000},    {"dpsMeter.allTargetsWindowMs", "2000000", 900000},
      {"dpsMeter.allTargetsWindowMs", " 60000 ", 60000}, {"dpsMeter.allTargetsWindowMs", "+60000", 60000},
      {"dpsMeter.allTargetsWindowMs", "-1", 10000},      {"dpsMeter.allTargetsWindowMs", "10000", 10000},
      {"dpsMeter.allTargetsWindowMs", "900001", 900000}, {"dpsMeter.allTargetsWindowMs", "60s", std::nullopt},
      {"dpsMeter.allTargetsWindowMs", "", std::nullopt}, {"dpsMeter.allTargetsWindowMs", "+", std::nullopt},
      {"dpsMeter.allTargetsWindowMs", "1e5", std::nullopt},
      {"dpsMeter.allTargetsWindowMs", "99999999999999999999", std::nullopt},
      {"dpsmeter.allTargetsWindowMs", "20000", std::nullopt},
  };
  qxtest::AppUnderTest app;
  std::size_t announced = 0;
  for (const auto& c : cases) {
    // 120000 is the result of no row in the table, so a window that was wrongly changed cannot be
    // mistaken for one that was kept.
    app.state().calculator->lock()->set_all_targets_window(120000);
    // Puts a different text in the store first, so that the command sees a change and announces it
    // even when the row's key and value were used before. Writing to the store directly announces
    // nothing, or the count below would be off.
    app.state().settings->set(c.key, "before");
    ASSERT_EQ(app.call("update_settings", {{"key", c.key}, {"value", c.value}}).value(), Json(nullptr)) << c.value;
    EXPECT_EQ(app.state().calculator->lock()->all_targets_window(), c.window.value_or(120000)) << c.key << c.value;
    EXPECT_EQ(app.state().settings->get(c.key), c.value);
    auto events = app.events("setting-changed");
    // events() returns what has been announced since the start, so the expected size grows by one
    // with each row, including rows whose text is no number.
    ASSERT_EQ(events.size(), ++announced) << c.value;
    EXPECT_EQ(events.back().payload, Json({{"key", c.key}, {"value", c.value}}));
    EXPECT_FALSE(events.back().label.has_value());
  }
}

TEST(SettingsCommands, LanguageReloadsTheNameTablesAndUnknownCodesGiveEnglish) {
  qxtest::TempDir game;
  std::filesystem::create_directories(game / "i18n/skills");
  std::filesystem::create_directories(game / "i18n/npcs");
  // The German names differ from the English ones for the same ids, 1 and 7, so a lookup shows
  // which language's tables are loaded.
  for (auto [lang, skill, npc] : {std::tuple{"en", "Strike", "Wolf"}, std::tuple{"de", "Schlag", "Wolf (de)"}}) {
    // In a fmt string a doubled brace stands for one brace, so the German file reads {"1":
    // "Schlag"}.
    qxtest::write_file(game / "i18n/skills" / (std::string(lang) + ".json"), fmt::format(R"({{"1": "{}"}})", skill));
    qxtest::write_file(game / "i18n/npcs" / (std::string(lang) + ".json"),
                       fmt::format(R"({{"7": {{"name": "{}", "isBoss": false}}}})", npc));
  }
  qxtest::AppUnderTest app({}, game.path());
  // German comes first on purpose: for "xx" the English names then have to replace loaded German
  // ones and cannot just be left over from the start.
  for (auto [lang, skill, npc] : {std::tuple{"de", "Schlag", "Wolf (de)"}, std::tuple{"xx", "Strike", "Wolf"}}) {
    ASSERT_EQ(app.call("set_language", {{"language", lang}}).value(), Json(nullptr));
    EXPECT_EQ(app.state().skill_names->find(1), skill) << lang;
    EXPECT_EQ(app.state().npc_names->find(7).value().name, npc) << lang;
    // The code asked for is stored even when its tables are missing and English is shown.
    EXPECT_EQ(app.state().settings->get("dpsMeter.language"), lang);
  }
  EXPECT_TRUE(app.events("setting-changed").empty());
}

TEST(SettingsCommands, LogSwitchesOpenTheirFilesOnceAndStoreTheirSetting) {
  qxtest::HeadlessMeter m;
  // The second round switches on what is already on; the file counts at the end show that it
  // opened nothing new.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m.call("set_debug_logging", {{"enabled", true}}), OrderedJson({{"ok", nullptr}}));
    EXPECT_EQ(m.call("set_packet_logging", {{"enabled", true}}), OrderedJson({{"ok", nullptr}}));
  }
  // The text "yes" is not taken for true. The refused call also leaves the stored setting at
  // "true", as the next lines check.
  EXPECT_EQ(m.call("set_packet_logging", {{"enabled", "yes"}})["err"],
            quorrix::app::invalid_argument_text("set_packet_logging", "enabled", "expected a boolean, found a string"));
  auto on = m.call("get_settings")["ok"];
  // The switches take booleans but the store holds text, so the values read back are the strings
  // "true" and "false".
  EXPECT_EQ(on["dpsMeter.debugLoggingEnabled"], "true");
  EXPECT_EQ(on["dpsMeter.saveRawPackets"], "true");
  EXPECT_EQ(m.call("set_debug_logging", {{"enabled", false}}), OrderedJson({{"ok", nullptr}}));
  EXPECT_EQ(m.call("set_packet_logging", {{"enabled", false}}), OrderedJson({{"ok", nullptr}}));
  auto off = m.call("get_settings")["ok"];
  EXPECT_EQ(off["dpsMeter.debugLoggingEnabled"], "false");
  EXPECT_EQ(off["dpsMeter.saveRawPackets"], "false");
  ASSERT_EQ(m.finish(), 0);

  EXPECT_EQ(count_of(m.log(), "Debug file logging started: "), 1u) << m.log();
  EXPECT_EQ(count_of(m.log(), "Debug file logging stopped"), 1u) << m.log();
  EXPECT_TRUE(std::filesystem::exists(m.data_dir() / "debug.log"));
  // Only the start of a packet log's name is matched. Two log files here would mean the repeated
  // switch had opened another.
  std::size_t packet_logs = 0;
  for (auto& e : std::filesystem::directory_iterator(m.data_dir()))
    packet_logs += e.path().filename().string().starts_with("packets_");
  EXPECT_EQ(packet_logs, 1u);
}

TEST(SettingsCommands, DiagnosticsOnAFreshStartHaveOnlyTheFactsThatExist) {
  qxtest::HeadlessMeter m;
  auto status = m.call("debug_status")["ok"];
  ASSERT_TRUE(status.is_object()) << status;
  std::vector<std::string> names;
  for (auto& [k, v] : status.items()) names.push_back(k);
  // OrderedJson keeps the order of the answer, so this pins both the set of keys and their
  // alphabetical order; a key added later has to be entered here.
  EXPECT_EQ(names, (std::vector<std::string>{"aion2Window", "damageGeneration", "device", "isAdmin", "ping", "port",
                                             "unavailableHotkeys"}));
  EXPECT_EQ(status["unavailableHotkeys"], Json::array());
  EXPECT_EQ(status["aion2Window"], nullptr);
  EXPECT_EQ(status["damageGeneration"], 0);
  EXPECT_EQ(status["device"], nullptr);
  EXPECT_EQ(status["ping"], nullptr);
  EXPECT_EQ(status["port"], nullptr);
  // Whether the tests run with admin rights depends on the machine, so the two commands are
  // compared with each other and not with a fixed value.
  EXPECT_EQ(m.call("is_admin")["ok"], status["isAdmin"]);
  EXPECT_EQ(m.call("get_ping"), OrderedJson({{"ok", nullptr}}));
  ASSERT_EQ(m.finish(), 0);
}

// The page's text is cut at 300 code points and stays one log line.
TEST(SettingsCommands, LogFromUiWritesOneEscapedLineOfAtMost300Characters) {
  const std::string three_bytes = "\xE2\x82\xAC";  // one code point
  std::string euros, long_text(1000, 'x');
  // The 300 signs take 900 bytes. With the "z" behind them the text has 301 code points, so only
  // the "z" may go; a cut at 300 bytes would keep just 100 signs.
  for (int i = 0; i < 300; ++i) euros += three_bytes;
  struct Case {
    std::string message, logged;
  };
  // Control characters come out escaped, and that includes U+0085, a line break outside ASCII that
  // takes two bytes in UTF-8.
  const std::vector<Case> cases = {
      {"a\nb", "UI: a\\nb"},
      {"ok\r\n2026-01-01T00:00:00Z  WARN forged", "UI: ok\\r\\n2026-01-01T00:00:00Z  WARN forged"},
      {std::string("t\tb\x1b[2Jc\x7f") + "\xC2\x85" + "end", "UI: t\\tb\\u{1b}[2Jc\\u{7f}\\u{85}end"},
      {long_text, "UI: " + std::string(300, 'x')},
      {euros + "z", "UI: " + euros},
  };
  qxtest::HeadlessMeter m;
  for (const auto& c : cases) EXPECT_EQ(m.call("log_from_ui", {{"message", c.message}}), OrderedJson({{"ok", nullptr}}));
  ASSERT_EQ(m.finish(), 0);
  const std::string log = m.log();
  // One match for each message: none is dropped, and none is split over two UI lines.
  EXPECT_EQ(count_of(log, "UI: "), cases.size()) << log;
  for (const auto& c : cases) {
    auto at = log.find(c.logged);
    ASSERT_NE(at, std::string::npos) << c.logged << "\n" << log;
    auto end = at + c.logged.size();
    // The logged text must be followed by a line break or the end of the log. Without this a cut
    // that came too late would pass, since find also accepts the first 300 letters of a longer
    // run.
    EXPECT_TRUE(end == log.size() || log[end] == '\n') << "line goes on after: " << c.logged;
  }
}

}  // namespace
