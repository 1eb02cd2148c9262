// The command layer end to end through meter-headless: name matching,
// argument errors before a body's answer, the offline answers, the way out.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands/dispatch.hpp"
#include "app/offline.hpp"
#include "app/request_json.hpp"
#include "support/headless_meter.hpp"
#include "support/temp_dir.hpp"

namespace {

using qxtest::OrderedJson;
using qxtest::request;
using qxtest::run_headless;

OrderedJson ok(OrderedJson v) { return OrderedJson{{"ok", std::move(v)}}; }
OrderedJson err(std::string text) { return OrderedJson{{"err", std::move(text)}}; }
OrderedJson invalid(const std::string& cmd, const std::string& key, const std::string& reason) {
  return err(quorrix::app::invalid_argument_text(cmd, key, reason));
}
const std::string kOffline = quorrix::app::kOfflineText;

TEST(HeadlessCommands, OfflineStubsVersionAndFeaturesThenTheSettingsOfTheFirstStart) {
  qxtest::TempDir dir;
  auto data = dir / "data";
  auto run = run_headless(
      {
          request("getPing"),
          request("stream_overlay_configure", {{"enabled", true}, {"port", 70000}}),
          request("upload_fight", {{"fightId", "x"}}),
          request("show_update_window", {{"current", "1.0.0"}, {"latest", "1.0.1"}, {"msiUrl", "https://x/y.msi"}}),
          request("get_app_version"),
          request("build_features"),
      },
      {"--data-dir", data.string(), "--no-capture"});
  ASSERT_EQ(run.exit_code, 0) << run.log;
  ASSERT_EQ(run.answers.size(), 6u) << run.log;
  EXPECT_EQ(run.answers[0], err(quorrix::app::command_not_found_text("getPing")));
  EXPECT_EQ(run.answers[1], invalid("stream_overlay_configure", "port",
                                    "70000 is out of range for an unsigned 16-bit integer"));
  EXPECT_EQ(run.answers[2], err(kOffline));
  EXPECT_EQ(run.answers[3], ok(false));
  EXPECT_EQ(run.answers[4], ok("1.0.0"));
  EXPECT_EQ(run.answers[5], ok(OrderedJson{{"online", false}}));
  auto settings = nlohmann::json::parse(qxtest::read_file(data / "settings.json"));
  EXPECT_EQ(settings["dpsMeter.kwinRuleAdded"], "true");
}

TEST(HeadlessCommands, OnlyTheExactNameSelectsACommand) {
  std::vector<std::string> names = {"getPing", "get_ping ", "Get_ping", "GET_APP_VERSION", "get_app", "",
                                    "get_app_versionx", "quit_app_now_please_with_a_very_long_name"};
  std::vector<OrderedJson> requests;
  for (const auto& n : names) requests.push_back(request(n));
  auto run = run_headless(requests);
  ASSERT_EQ(run.answers.size(), names.size()) << run.log;
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(run.answers[i], err(quorrix::app::command_not_found_text(names[i]))) << names[i];
  EXPECT_EQ(run.exit_code, 0);
}

// Argument errors win over a stub's answer; optional arguments take null or
// absence; unknown keys are ignored.
TEST(HeadlessCommands, StubArgumentsAreReadStrictlyInTheirOrder) {
  struct Case {
    std::string cmd;
    OrderedJson args;
    OrderedJson answer;
  };
  const OrderedJson update = {{"current", "1"}, {"latest", "2"}, {"msiUrl", "u"}};
  auto with = [&](std::string key, OrderedJson v) {
    auto a = update;
    a[key] = std::move(v);
    return a;
  };
  auto without = [&](std::string key) {
    auto a = update;
    a.erase(key);
    return a;
  };
  std::vector<Case> cases = {
      {"show_update_window", with("archUrl", nullptr), ok(false)},
      {"show_update_window", with("debSha256", "ab12"), ok(false)},
      {"show_update_window", without("msiUrl"),
       invalid("show_update_window", "msiUrl", "command show_update_window misses the required key msiUrl")},
      {"show_update_window", with("latest", 2), invalid("show_update_window", "latest", "expected a string, found a number")},
      {"show_update_window", with("rpmUrl", true),
       invalid("show_update_window", "rpmUrl", "expected a string, found a boolean")},
      {"upload_fight", {{"fightId", 7}}, invalid("upload_fight", "fightId", "expected a string, found a number")},
      {"upload_fight", {{"fightId", "a"}, {"extra", 1}}, err(kOffline)},
      {"fetch_url", OrderedJson::object(), invalid("fetch_url", "url", "command fetch_url misses the required key url")},
      {"fetch_url", {{"url", nullptr}}, invalid("fetch_url", "url", "expected a value, found null")},
      {"stream_overlay_configure", {{"enabled", true}, {"port", -1}},
       invalid("stream_overlay_configure", "port", "-1 is out of range for an unsigned 16-bit integer")},
      {"stream_overlay_configure", {{"enabled", true}, {"port", 80.5}},
       invalid("stream_overlay_configure", "port", "expected an unsigned 16-bit integer, found a fraction or exponent number")},
      {"stream_overlay_configure", {{"enabled", true}, {"port", 8e1}},
       invalid("stream_overlay_configure", "port", "expected an unsigned 16-bit integer, found a fraction or exponent number")},
      {"stream_overlay_configure", {{"port", 70000}},
       invalid("stream_overlay_configure", "enabled",
               "command stream_overlay_configure misses the required key enabled")},
      {"stream_overlay_configure", {{"enabled", "true"}, {"port", 1}},
       invalid("stream_overlay_configure", "enabled", "expected a boolean, found a string")},
      {"stream_overlay_configure", {{"enabled", false}, {"port", 65535}}, err(kOffline)},
      {"account_status", {{"any", 1}}, err(kOffline)},
      {"stream_overlay_new_key", OrderedJson::object(), err(kOffline)},
      {"account_begin_link", OrderedJson::object(), err(kOffline)},
      {"send_logs_to_dev", OrderedJson::object(), err(kOffline)},
      {"stream_overlay_status", OrderedJson::object(), err(kOffline)},
      {"account_sign_out", {{"ignored", true}}, ok(nullptr)},
      {"account_status_cached", OrderedJson::object(), ok(nullptr)},
      {"discord_activity_available", {{"x", "y"}}, ok(false)},
  };
  std::vector<OrderedJson> requests;
  for (const auto& c : cases) requests.push_back(request(c.cmd, c.args));
  auto run = run_headless(requests);
  ASSERT_EQ(run.answers.size(), cases.size()) << run.log;
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(run.answers[i], cases[i].answer) << cases[i].cmd << " " << cases[i].args.dump();
  // No stub emits anything; the live loop's own meter updates may come meanwhile.
  for (const auto& e : run.events) EXPECT_EQ(e["event"], "dps-update") << e.dump();
}

TEST(HeadlessCommands, QuitAppSavesAndEndsWithZeroBeforeTheInputEnds) {
  qxtest::HeadlessMeter meter;
  EXPECT_EQ(meter.call("quit_app"), ok(nullptr));
  EXPECT_EQ(meter.finish(), 0);
  EXPECT_TRUE(std::filesystem::exists(meter.data_dir() / "settings.json"));
}

// Both requests were read before the exit: the second is answered too (it saves
// again and asks again), and the program ends once, with zero.
TEST(HeadlessCommands, ASecondQuitAppIsAnswered) {
  qxtest::HeadlessMeter meter;
  meter.send_line(request("quit_app").dump() + "\n" + request("quit_app").dump());
  EXPECT_EQ(meter.next_answer(), ok(nullptr));
  EXPECT_EQ(meter.next_answer(), ok(nullptr));
  EXPECT_EQ(meter.finish(), 0);
}

TEST(HeadlessCommands, ABadRequestLineIsAnsweredInItsPlace) {
  qxtest::HeadlessMeter meter;
  meter.send_line("not json");
  meter.send(request("get_app_version"));
  meter.send_line(R"({"args": {}})");
  EXPECT_TRUE(meter.next_answer().contains("err"));
  EXPECT_EQ(meter.next_answer(), ok("1.0.0"));
  EXPECT_TRUE(meter.next_answer().contains("err"));
  EXPECT_EQ(meter.finish(), 0);
}

// Copies and walks of a JSON value recurse per level, so a request nested past
// the limit is refused as text; the line after it is still answered.
TEST(HeadlessCommands, ARequestNestedTooDeepIsRefusedAndTheNextLineAnswered) {
  auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "0";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  const OrderedJson too_deep = err("request line: request nested deeper than 128 levels");
  struct Case {
    const char* what;
    std::string line;
    OrderedJson answer;
  };
  const Case cases[] = {
      {"arrays in args", R"({"cmd": "get_app_version", "args": {"x": )" + nested(100000, "[", "]") + "}}", too_deep},
      {"a details payload", R"({"cmd": "request_details_view", "args": {"payload": )" +
                                nested(20000, R"({"a": )", "}") + "}}",
       too_deep},
      // The line's object and args are two levels: 126 more reach the limit.
      {"at the limit", R"({"cmd": "get_app_version", "args": {"x": )" + nested(126, "[", "]") + "}}", ok("1.0.0")},
      {"one past the limit", R"({"cmd": "get_app_version", "args": {"x": )" + nested(127, "[", "]") + "}}", too_deep},
      {"brackets inside a string", R"({"cmd": "get_app_version", "args": {"x": ")" + std::string(100000, '[') + "\\\"" +
                                       std::string(1000, '{') + R"("}})",
       ok("1.0.0")},
  };
  qxtest::HeadlessMeter meter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    meter.send_line(c.line);
    meter.send(request("get_app_version"));
    EXPECT_EQ(meter.next_answer(), c.answer);
    EXPECT_EQ(meter.next_answer(), ok("1.0.0"));
  }
  EXPECT_EQ(meter.finish(), 0);
}

// The harness's fake desktop answers the lock, drag, resize and screenshot
// commands as the desktop program does; a file name that could leave the
// folder or hide the file gives the default name.
TEST(HeadlessCommands, TheDesktopCommandsAnswerThroughTheFakeDesktop) {
  qxtest::TempDir dir;
  const auto shots = dir / "shots";
  const std::string folder = shots.string();
  const OrderedJson rect = {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}, {"scale", 1}, {"saveFile", true},
                            {"folder", folder}};
  auto screenshot = [&](std::string filename) {
    auto args = rect;
    args["filename"] = std::move(filename);
    return args;
  };
  struct Case {
    std::string cmd;
    OrderedJson args;
    OrderedJson answer;
  };
  const std::vector<Case> cases = {
      {"compositor_resize_supported", OrderedJson::object(), ok(true)},
      {"set_lock_button_rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"scale", 0}}, ok(nullptr)},
      {"set_overlay_locked", {{"locked", true}}, ok(nullptr)},
      {"is_overlay_locked", OrderedJson::object(), ok(true)},
      {"start_drag", OrderedJson::object(), ok(nullptr)},
      {"set_overlay_locked", {{"locked", false}}, ok(nullptr)},
      {"is_overlay_locked", OrderedJson::object(), ok(false)},
      {"begin_window_resize", {{"minWidth", 200}, {"minHeight", 100}, {"scale", 1.5}}, ok(nullptr)},
      {"finish_window_resize", {{"cancel", true}}, ok(true)},
      {"resize_window", {{"width", 300}, {"height", 200}, {"scale", 1.25}}, ok(nullptr)},
      {"capture_screenshot", screenshot("shot.png"),
       ok(OrderedJson{{"clipboard", true}, {"file", (shots / "shot.png").string()}})},
  };
  qxtest::HeadlessMeter meter;
  for (const auto& c : cases) EXPECT_EQ(meter.call(c.cmd, c.args), c.answer) << c.cmd << " " << c.args.dump();
  EXPECT_EQ(qxtest::read_file(shots / "shot.png").substr(0, 4), "\x89PNG");
  for (std::string name : {"../x", ".bashrc"}) {
    auto answer = meter.call("capture_screenshot", screenshot(name));
    const std::string file = answer["ok"]["file"].get<std::string>();
    EXPECT_EQ(std::filesystem::path(file).parent_path(), shots) << name;
    EXPECT_EQ(std::filesystem::path(file).filename().string().rfind("AION2_DPS_", 0), 0u) << name << " " << file;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  EXPECT_FALSE(std::filesystem::exists(shots / ".bashrc"));
  EXPECT_EQ(meter.finish(), 0);
}

TEST(HeadlessStartUp, GameDataFoundLogsTheDotSkillIdsAndMissingGameDataOnlyWarns) {
  // The build puts data/ beside meter-headless, where the start-up search finds it.
  auto found = run_headless({request("get_app_version")});
  EXPECT_NE(found.log.find("Loaded 2 DOT skill IDs"), std::string::npos) << found.log;
  EXPECT_EQ(found.log.find("Failed to find data directory!"), std::string::npos);

  qxtest::TempDir empty;
  auto missing = run_headless({request("get_app_version")}, {"--no-capture", "--game-data", empty.path().string()});
  EXPECT_NE(missing.log.find("Failed to find data directory!"), std::string::npos) << missing.log;
  EXPECT_EQ(missing.log.find("DOT skill IDs"), std::string::npos);
  ASSERT_EQ(missing.answers.size(), 1u);
  EXPECT_EQ(missing.answers[0], ok("1.0.0"));
  EXPECT_EQ(missing.exit_code, 0);
}

TEST(HeadlessStartUp, AFailingCaptureProbeLogsWhyAndLaterSendsTheNotice) {
  qxtest::HeadlessMeter meter({"--capture-unavailable"});
  auto notice = meter.wait_event("npcap-missing");
  EXPECT_EQ(notice, (OrderedJson{{"event", "npcap-missing"}, {"label", nullptr}, {"payload", nullptr}}));
  EXPECT_EQ(meter.finish(), 0);
  auto log = meter.log();
  // One line, with the probe's own reason.
  auto line = std::string("Packet capture disabled: capture is unavailable here (--capture-unavailable)");
  auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Packet capture disabled", first + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("Npcap"), std::string::npos) << log;
}

// The meter beside a capture helper that may not capture: the log says the
// helper's reason, and the notice names what is missing, so that the overlay
// can say what to do.
TEST(HeadlessStartUp, TheNoticeNamesWhatKeepsCaptureOff) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* helper;  // the stand-in helper's script
    fs::perms perms;
    const char* cause;
    const char* logged;
  } cases[] = {
      {"no libpcap", "echo 'libpcap is not installed: install libpcap0.8'; exit 3", fs::perms::owner_all, "library",
       "Packet capture disabled: libpcap is not installed: install libpcap0.8"},
      {"no capability", "echo 'the capture helper lacks cap_net_raw'; exit 4", fs::perms::owner_all, "capability",
       "Packet capture disabled: the capture helper lacks cap_net_raw (reinstall the package"},
      // Not to be started by this user (root too needs an execute bit), as outside the group.
      {"outside the group", "exit 0", fs::perms::owner_read | fs::perms::owner_write, "group",
       "Packet capture disabled: this user may not start the capture helper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The meter looks for its helper beside its own file: a link of it in a folder of its own.
    qxtest::TempDir dir;
    const fs::path program = dir / "meter-headless";
    std::error_code ec;
    fs::create_hard_link(QX_METER_HEADLESS, program, ec);
    if (ec) fs::copy_file(QX_METER_HEADLESS, program);
    qxtest::write_file(dir / "meter-capture", std::string("#!/bin/sh\n") + c.helper + "\n");
    fs::permissions(dir / "meter-capture", c.perms);
    qxtest::HeadlessMeter meter({}, program.string());
    auto notice = meter.wait_event("npcap-missing");
    EXPECT_EQ(notice, (OrderedJson{{"event", "npcap-missing"}, {"label", nullptr}, {"payload", c.cause}}));
    EXPECT_EQ(meter.finish(), 0);
    EXPECT_NE(meter.log().find(c.logged), std::string::npos) << meter.log();
  }
}

TEST(HeadlessStartUp, CaptureSwitchedOffByTheUserIsLoggedAsOffAndSendsNoNotice) {
  qxtest::HeadlessMeter meter({"--no-capture"});
  // A notice would go out 2 s after set-up, which starts the 500 ms UI ticks
  // last: by the eighth tick it would have been sent.
  meter.wait_events("dps-update", 8);
  EXPECT_EQ(meter.finish(), 0);
  for (const auto& e : meter.events()) EXPECT_NE(e["event"], "npcap-missing");
  auto log = meter.log();
  EXPECT_NE(log.find("Packet capture is switched off for this run"), std::string::npos) << log;
  EXPECT_EQ(log.find("Npcap"), std::string::npos) << log;
  EXPECT_EQ(log.find("Packet capture disabled"), std::string::npos) << log;
}

}  // namespace

namespace {

// 200,000 members take minutes to read (the test's time limit) when each is
// looked for among the ones before it, and well under a second otherwise.
std::string numbered_members(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text;
}

TEST(HeadlessCommands, RequestsOfTwoHundredThousandKeys) {
  const std::string keys = numbered_members(200'000);
  qxtest::HeadlessMeter meter;
  meter.send_line(R"({"args":{)" + keys + R"("last":0},"cmd":"get_app_version"})");
  EXPECT_EQ(meter.next_answer(), ok("1.0.0"));
  // A repeated name counts with its last value, as before.
  meter.send_line("{" + keys + R"("cmd":"get_app_version","cmd":"build_features"})");
  EXPECT_EQ(meter.next_answer(), ok(OrderedJson{{"online", false}}));
  meter.send_line("{" + keys + R"("cmd":"get_app_version"} and more)");
  EXPECT_EQ(meter.next_answer(), err("request line is not a JSON object"));

  // A request up to the byte limit is read; one byte more is refused unread.
  const std::string head = R"({"cmd":"get_app_version","args":{"pad":")";
  const std::string tail = "\"}}";
  const std::string at_limit = head + std::string(quorrix::app::kMaxRequestBytes - head.size() - tail.size(), 'x') + tail;
  meter.send_line(at_limit);
  EXPECT_EQ(meter.next_answer(), ok("1.0.0"));
  meter.send_line(head + "x" + at_limit.substr(head.size()));
  EXPECT_EQ(meter.next_answer(), err("request line: request of " + std::to_string(at_limit.size() + 1) +
                                     " bytes, more than the " + std::to_string(quorrix::app::kMaxRequestBytes) +
                                     " a request may have"));

  // A page's view request is kept with its members in byte order of their names.
  meter.send_line(R"({"cmd":"request_details_view","args":{"payload":{)" + keys + R"("kind":"history"}}})");
  EXPECT_EQ(meter.next_answer(), ok(nullptr));
  const auto taken = meter.call("take_pending_details_request", OrderedJson::object(), "history");
  ASSERT_TRUE(taken.contains("ok")) << taken.dump().substr(0, 200);
  const auto& payload = taken["ok"];
  ASSERT_EQ(payload.size(), 200'002u);
  EXPECT_EQ(payload.begin().key(), "k0");
  EXPECT_EQ(std::next(payload.begin()).key(), "k1");
  EXPECT_EQ(std::next(payload.begin(), 2).key(), "k10");
  EXPECT_EQ((--payload.end()).key(), "seq");
  EXPECT_EQ(meter.finish(), 0) << meter.log();
}

}  // namespace
