#pragma once
// The application in this process, over a headless host, set up as at start
// (capture unavailable unless the platform says otherwise): for command tests
// that look at state the answers do not show (the calculator's window, the
// storage's identity) or that need a fake platform piece. Synchronous
// commands answer inside call().
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/commands/dispatch.hpp"
#include "app/headless/headless_desktop.hpp"
#include "app/headless/headless_host.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "support/temp_dir.hpp"

namespace qxtest {

class AppUnderTest {
 public:
  using Json = quorrix::app::Json;

  explicit AppUnderTest(quorrix::app::PlatformServices platform = {},
                        std::optional<std::filesystem::path> game_data = std::nullopt) {
    quorrix::app::HeadlessHost::Options options;
    options.app_data_dir = data_dir();
    host_ = std::make_unique<quorrix::app::HeadlessHost>(options);
    if (auto desktop = std::dynamic_pointer_cast<quorrix::app::HeadlessDesktop>(platform.desktop)) desktop->attach(*host_);
    app_.emplace(quorrix::app::App::create(*host_, quorrix::app::build_app_context(), std::move(platform)));
    quorrix::app::HostHooks hooks;
    auto folder = game_data.value_or(dir_ / "no-game-data");
    hooks.setup = [this, folder] { quorrix::app::setup_app(*app_, {.game_data_dir = folder}); };
    hooks.invoke = [this](quorrix::app::CommandRequest r, quorrix::app::CommandReply reply) {
      return quorrix::app::invoke_handler(*app_, std::move(r), std::move(reply));
    };
    host_->start(app_->context().windows, std::move(hooks));
  }
  ~AppUnderTest() { app_->shutdown(); }
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  // The answer of a synchronous command (an error text when it rejects).
  quorrix::Result<Json> call(std::string cmd, Json args = Json::object(), std::string label = "main") {
    std::optional<quorrix::Result<Json>> answer;
    host_->dispatch({std::move(cmd), std::move(args), std::move(label)},
                    [&](quorrix::Result<Json> r) { answer = std::move(r); });
    host_->run_pending();
    if (!answer) return quorrix::Err(std::string("no answer inside the call"));
    return *answer;
  }
  // Events of this name emitted so far.
  std::vector<quorrix::app::RecordedEvent> events(std::string_view name) const {
    std::vector<quorrix::app::RecordedEvent> out;
    for (auto& e : host_->events())
      if (e.event == name) out.push_back(e);
    return out;
  }

  quorrix::app::AppState& state() const { return *app_->state(); }
  quorrix::app::HeadlessHost& host() const { return *host_; }
  const quorrix::app::App& app() const { return *app_; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }

 private:
  TempDir dir_;
  std::unique_ptr<quorrix::app::HeadlessHost> host_;
  std::optional<quorrix::app::App> app_;
};

}  // namespace qxtest
