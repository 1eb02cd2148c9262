#pragma once
// The application over a headless host, its loops on a fake clock the test
// moves, the game data naming the boss of qxtest::BossFight: for tests of the
// UI loop, the history pass and the saving of fights decoded in this process.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands/dispatch.hpp"
#include "app/headless/headless_host.hpp"
#include "app/loop_clock.hpp"
#include "app/setup.hpp"
#include "combat/combat_sink.hpp"
#include "decode/stream_processor.hpp"
#include "pipeline/game_window.hpp"
#include "support/boss_fight_log.hpp"
#include "support/fake_loop_clock.hpp"
#include "support/temp_dir.hpp"

namespace qxtest {

struct LiveAppOptions {
  std::map<std::string, std::string> settings;
  std::vector<quorrix::app::WindowSpec> extra_windows;
  std::vector<quorrix::app::Monitor> monitors = {quorrix::app::Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, 1.0}};
  // The NPC table of the game data; none: the boss of `fight` alone.
  std::optional<nlohmann::json> npcs;
};

inline quorrix::app::WindowSpec window_spec(std::string label, bool focused = false) {
  quorrix::app::WindowSpec spec;
  spec.label = std::move(label);
  spec.focused = focused;
  return spec;
}

class LiveApp {
 public:
  using ms = std::chrono::milliseconds;

  explicit LiveApp(LiveAppOptions options = {}) {
    using namespace quorrix::app;
    std::filesystem::create_directories(dir_ / "data");
    nlohmann::json settings = options.settings;
    write_file(dir_ / "data" / "settings.json", settings.dump());
    write_game_data(dir_ / "game", options.npcs.value_or(boss_npc(fight)));

    HeadlessHost::Options host_options;
    host_options.app_data_dir = dir_ / "data";
    host_options.monitors = options.monitors;
    host_ = std::make_unique<HeadlessHost>(host_options);
    host_->set_event_observer([this](const RecordedEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back({e.event, clock->now()});
    });
    PlatformServices platform;
    platform.game_windows = game_windows;
    app_.emplace(App::create(*host_, build_app_context(), platform));
    use_loop_clock(*app_, clock);
    auto windows = app_->context().windows;
    windows.insert(windows.end(), options.extra_windows.begin(), options.extra_windows.end());
    HostHooks hooks;
    hooks.setup = [this] { setup_app(*app_, {.game_data_dir = dir_ / "game"}); };
    hooks.invoke = [this](CommandRequest r, CommandReply reply) { return invoke_handler(*app_, std::move(r), std::move(reply)); };
    host_->start(windows, std::move(hooks));
    clock->wait_pending(2);  // the first tick is done; the history pass waits
  }
  ~LiveApp() {
    clock->drop_pending();
    app_->shutdown();
  }
  LiveApp(const LiveApp&) = delete;
  LiveApp& operator=(const LiveApp&) = delete;

  quorrix::app::HeadlessHost& host() { return *host_; }
  const quorrix::app::App& app() { return *app_; }
  quorrix::app::AppState& state() { return *app_->state(); }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

  // The answer of any command, synchronous or not; an error text when none
  // came within a minute (a bound for a job that never ends, not a measurement).
  quorrix::Result<quorrix::app::Json> call(std::string cmd, quorrix::app::Json args = quorrix::app::Json::object()) {
    auto answer = std::make_shared<std::optional<quorrix::Result<quorrix::app::Json>>>();
    auto mu = std::make_shared<std::mutex>();
    host_->dispatch({std::move(cmd), std::move(args), "main"}, [answer, mu](quorrix::Result<quorrix::app::Json> r) {
      std::lock_guard lock(*mu);
      *answer = std::move(r);
    });
    for (int i = 0; i < 12'000; ++i) {
      host_->run_pending();
      {
        std::lock_guard lock(*mu);
        if (*answer) return **answer;
      }
      std::this_thread::sleep_for(ms(5));
    }
    return quorrix::Err(std::string("no answer within a minute"));
  }

  void tick_to(std::int64_t t) { clock->advance_to(ms(t)); }
  // Runs each tick up to the n-th on time (the first came at start).
  void run_ticks_to(std::int64_t n) {
    for (std::int64_t t = clock->now().count() / 500 * 500 + 500; t <= (n - 1) * 500; t += 500) tick_to(t);
  }

  std::vector<std::int64_t> times_of(const std::string& event) {
    std::lock_guard lock(mu_);
    std::vector<std::int64_t> out;
    for (const auto& [name, at] : events_)
      if (name == event) out.push_back(at.count());
    return out;
  }

  // The ids of the fight files in the history folder, sorted.
  std::vector<std::string> history_ids() {
    std::vector<std::string> ids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "data" / "history", ec))
      if (e.path().extension() == ".json") ids.push_back(e.path().stem());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::size_t history_files() { return history_ids().size(); }

  // Packets decoded into the live combat state, each at its own time.
  void feed(const std::vector<LoggedPacket>& packets) {
    quorrix::StreamProcessor processor(std::make_shared<quorrix::CombatSink>(state().storage, state().npc_names),
                                       state().skill_names);
    feed_packets(processor, packets);
  }
  // The boss fight, decoded into the live combat state.
  void fight_boss() { feed(fight.packets()); }

  BossFight fight;
  std::shared_ptr<FakeLoopClock> clock = std::make_shared<FakeLoopClock>();
  std::shared_ptr<quorrix::FakeWindowLister> game_windows = std::make_shared<quorrix::FakeWindowLister>(
      std::vector<quorrix::WindowInfo>{{"AION2", std::nullopt, true}});

 private:
  TempDir dir_;
  std::unique_ptr<quorrix::app::HeadlessHost> host_;
  std::optional<quorrix::app::App> app_;
  std::mutex mu_;
  std::vector<std::pair<std::string, ms>> events_;
};

}  // namespace qxtest
