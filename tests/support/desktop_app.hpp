#pragma once
// The application in this process over the headless host and its fake desktop
// (hotkeys pressed by the test, drags recorded, a screen of known pixels).
// Work that threads and timers hand to the host's loop runs while the test
// waits for its effect.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/headless/headless_desktop.hpp"
#include "support/app_under_test.hpp"

namespace qxtest {

inline quorrix::app::PlatformServices platform_with(std::shared_ptr<quorrix::app::HeadlessDesktop> desktop) {
  quorrix::app::PlatformServices platform;
  platform.desktop = std::move(desktop);
  return platform;
}

struct DesktopApp {
  using Json = quorrix::app::Json;

  // Called before setup: the fake as the test wants it at start.
  explicit DesktopApp(const std::function<void(quorrix::app::HeadlessDesktop&)>& before_setup = {})
      : desktop(prepared(before_setup)), app(platform_with(desktop)) {}

  // Runs the host's queued work until `done` holds; false if it never does
  // within ten seconds (a readiness bound, not a measurement).
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      app.host().run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The answer of any command, synchronous or not.
  quorrix::Result<Json> call(std::string cmd, Json args = Json::object(), std::string label = "main") {
    auto answer = std::make_shared<std::optional<quorrix::Result<Json>>>();
    auto mu = std::make_shared<std::mutex>();
    app.host().dispatch({std::move(cmd), std::move(args), std::move(label)}, [answer, mu](quorrix::Result<Json> r) {
      std::lock_guard lock(*mu);
      *answer = std::move(r);
    });
    bool answered = until([&] {
      std::lock_guard lock(*mu);
      return answer->has_value();
    });
    if (!answered) return quorrix::Err(std::string("no answer"));
    return **answer;
  }

  quorrix::app::HeadlessWindow window(std::string_view label = "main") { return *app.host().window(label); }

  std::shared_ptr<quorrix::app::HeadlessDesktop> desktop;
  AppUnderTest app;

 private:
  static std::shared_ptr<quorrix::app::HeadlessDesktop> prepared(
      const std::function<void(quorrix::app::HeadlessDesktop&)>& before_setup) {
    auto d = std::make_shared<quorrix::app::HeadlessDesktop>();
    if (before_setup) before_setup(*d);
    return d;
  }
};

}  // namespace qxtest
