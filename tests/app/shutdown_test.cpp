// The ways out: the overlay's close request, quit_app, the host's exit events,
// and a context that cannot be built.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "app/app_state.hpp"
#include "app/commands/dispatch.hpp"
#include "app/headless/headless_host.hpp"
#include "app/run.hpp"
#include "base/logger.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorrix::app;

// The application over a headless host with the hooks of the real start-up.
class ShutDown : public ::testing::Test {
 protected:
  // The app must exist before the hooks that refer to it, and start() comes last because it runs
  // setup. Besides the windows of the context there are "details" and two labels close to "main",
  // which show that the overlay is matched by its exact label.
  void SetUp() override {
    HeadlessHost::Options options;
    options.app_data_dir = dir_ / "data";
    host_ = std::make_unique<HeadlessHost>(options);
    app_.emplace(App::create(*host_, build_app_context(), {}));
    WindowSpec details;
    details.label = "details";
    WindowSpec lookalike;
    lookalike.label = "main2";
    WindowSpec upper;
    upper.label = "Main";
    auto windows = app_->context().windows;
    windows.insert(windows.end(), {details, lookalike, upper});
    HostHooks hooks;
    hooks.initialization_script = window_startup_script(false, false);
    // The final save runs on each run event except Ready, so an exit that does not start from the
    // overlay or quit_app saves as well.
    hooks.extensions.push_back(Extension{"settings-persistence", [this](RunEvent e) {
                                           if (e != RunEvent::Ready) save_final_settings(*app_);
                                         }});
    hooks.on_window_event = [this](const std::string& label, WindowEvent& e) {
      // The label is noted before the handler acts, so the overlay's request is recorded even
      // though its window stays open.
      if (e.kind == WindowEventKind::CloseRequested) closes_.push_back(label);
      on_main_window_event(*app_, label, e);
    };
    hooks.setup = [this] { setup_app(*app_, {.game_data_dir = dir_ / "none"}); };
    hooks.invoke = [this](CommandRequest r, CommandReply reply) { return invoke_handler(*app_, std::move(r), std::move(reply)); };
    host_->start(windows, std::move(hooks));
  }
  void TearDown() override { app_->shutdown(); }

  // Members are destroyed in reverse order: the app before the host it was created on, and both
  // before the folder they write to.
  qxtest::TempDir dir_;
  std::unique_ptr<HeadlessHost> host_;
  std::optional<App> app_;
  std::vector<std::string> closes_;  // windows whose close request the hook saw
};

TEST_F(ShutDown, EveryWindowGetsTheStartUpScriptBeforeItsOwn) {
  WindowSpec fight;
  fight.label = "details-x";
  fight.initialization_script = "window.__QX_VIEW__ = 'fight';";
  // This window is created after the start, so the script has to be added for later windows too,
  // not just for those passed to start().
  ASSERT_TRUE(host_->create_window(fight));
  for (const char* label : {"main", "details", "details-x"})
    EXPECT_EQ(host_->window(label)->init_scripts.at(0), window_startup_script(false, false)) << label;
  EXPECT_EQ(host_->window("details-x")->init_scripts.at(1), fight.initialization_script);
}

TEST_F(ShutDown, OnlyTheOverlaysCloseRequestEndsTheProgram) {
  for (const char* label : {"details", "main2", "Main"}) {
    ASSERT_TRUE(host_->request_close(label));
    host_->run_pending();
    EXPECT_FALSE(host_->has_window(label)) << label;
    EXPECT_FALSE(host_->exit_requested()) << label;
  }
  // The value is changed right before the close, so finding it in the file shows that the settings
  // were saved on the way out.
  app_->state()->settings->set("dpsMeter.language", "ko");
  ASSERT_TRUE(host_->request_close("main"));
  host_->run_pending();
  EXPECT_TRUE(host_->has_window("main"));  // kept open; the program ends instead
  EXPECT_TRUE(host_->exit_requested());
  EXPECT_NE(qxtest::read_file(dir_ / "data" / "settings.json").find("\"dpsMeter.language\": \"ko\""), std::string::npos);
}

// Each round sets another language; with the same one, the file check of the second round would
// pass on the first round's save.
TEST_F(ShutDown, QuitAppTwiceAnswersBothAndTheSecondSavesAgain) {
  std::vector<quorrix::Result<Json>> answers;
  for (const char* language : {"ko", "de"}) {
    app_->state()->settings->set("dpsMeter.language", language);
    host_->dispatch({"quit_app", Json::object(), "settings"}, [&](quorrix::Result<Json> r) { answers.push_back(r); });
    host_->run_pending();
    EXPECT_NE(qxtest::read_file(dir_ / "data" / "settings.json").find(std::string("\"dpsMeter.language\": \"") +
                                                                      language + "\""),
              std::string::npos)
        << language;
  }
  // The second request comes after the exit was asked for: it is answered too,
  // repeats the saves and asks for the exit again.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value(), Json(nullptr));
  EXPECT_EQ(answers[1].value(), Json(nullptr));
  EXPECT_TRUE(host_->exit_requested());
}

// Each close command sends the host's close request, as the window's close
// button does: the overlay's then saves and ends the program instead.
TEST_F(ShutDown, CloseCommandsGoThroughTheCloseRequest) {
  struct Case {
    const char* cmd;
    const char* from;    // the calling window
    const char* closes;  // the window asked to close
    bool exits;
  };
  // The row that ends the program has to be last: the rows before it expect no exit request, and
  // nothing here takes one back.
  const Case cases[] = {
      {"close_details_window", "main", "details", false},
      {"close_settings_window", "main", "settings", false},
      {"close_tool_window", "history", "history", false},
      {"close_tool_window", "main", "main", true},
  };
  for (const auto& c : cases) {
    for (const char* label : {"settings", "history"}) {
      WindowSpec spec;
      spec.label = label;
      // The second and third rows close these windows, so whichever is gone is created again
      // before the next command.
      if (!host_->has_window(label)) {
        ASSERT_TRUE(host_->create_window(spec));
      }
    }
    closes_.clear();
    app_->state()->settings->set("dpsMeter.language", c.cmd);
    std::vector<quorrix::Result<Json>> answers;
    host_->dispatch({c.cmd, Json::object(), c.from}, [&](quorrix::Result<Json> r) { answers.push_back(r); });
    host_->run_pending();
    ASSERT_EQ(answers.size(), 1u) << c.cmd;
    EXPECT_EQ(answers[0].value(), Json(nullptr)) << c.cmd;
    EXPECT_EQ(closes_, std::vector<std::string>{c.closes}) << c.cmd;
    // One flag serves both checks: a tool window is gone and the program goes on, while the
    // overlay stays open and the program ends.
    EXPECT_EQ(host_->has_window(c.closes), c.exits) << c.cmd;
    EXPECT_EQ(host_->exit_requested(), c.exits) << c.cmd;
    if (c.exits) {
      EXPECT_NE(qxtest::read_file(dir_ / "data" / "settings.json").find(c.cmd), std::string::npos) << c.cmd;
    }
  }
}

TEST_F(ShutDown, SettingsThatCannotBeSavedAreLoggedAndTheExitGoesOn) {
  quorrix::logging::LogCapture log;
  ASSERT_TRUE(app_->state()->settings->flush());  // nothing of the start-up is still being written
  // With a plain file in the folder's place, settings.json cannot be written below it, while the
  // store in memory still takes the new value.
  std::filesystem::remove_all(dir_ / "data");
  qxtest::write_file(dir_ / "data", "a file where the folder was");
  app_->state()->settings->set("dpsMeter.language", "de");
  ASSERT_TRUE(host_->request_close("main"));
  host_->run_pending();
  EXPECT_TRUE(host_->exit_requested());
  EXPECT_EQ(log.count_prefix(quorrix::logging::Level::Warn, "Could not save final settings: "), 1u);
}

TEST(StartUpScript, BothFlagsAreFalseInThisBuild) {
  EXPECT_EQ(window_startup_script(false, false),
            "window.__QX_WINDOW_STARTUP__ = {loadsHidden:false,reusesSettings:false};");
}

TEST(ContextThread, RunsOnAnEightMebibyteStackAndAFailingBuilderGivesNone) {
  // Written by the builder and read after the call, so the call must not return before the builder
  // has finished.
  std::size_t stack = 0;
  auto context = build_context_on_large_stack([&] {
    pthread_attr_t attr;
    // Asked from inside the builder, because pthread_self() names the thread it runs on; outside,
    // this would measure the test's own stack. The check allows more than 8388608 bytes, since the
    // system may round the size up.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context();
  });
  ASSERT_TRUE(context);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context->identifier, kAppIdentifier);
  EXPECT_EQ(context->windows.at(0).label, "main");
  // The exception must not leave the function; the caller sees just an empty result.
  EXPECT_FALSE(build_context_on_large_stack([]() -> AppContext { throw std::runtime_error("no context"); }));
}

TEST(CallState, ACommandBeforeSetupGetsTheStateNotManagedText) {
  HeadlessHost host({});
  App app = App::create(host, build_app_context(), {});
  // The host was never started, so setup has not run. state() then answers with an error that
  // names the command instead of handing out a null state.
  Call call(app, {"get_settings", Json::object(), "main"}, {});
  EXPECT_EQ(call.state().error(), state_not_managed_text("get_settings"));
  app.shutdown();
}

}  // namespace
