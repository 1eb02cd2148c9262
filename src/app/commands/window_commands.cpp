// Commands of tool windows and placement. The page cannot show, focus, move,
// size or close a window itself; these do it for it.
#include "app/commands/handlers.hpp"
#include "app/details_windows.hpp"
#include "app/tool_windows.hpp"
#include "base/logger.hpp"

namespace quorrix::app::commands {

namespace {
// The calling window's label, or the host's text when it is not open.
Result<std::string> calling_window(const Call& call) {
  if (auto open = call.app().host().is_visible(call.window()); !open) return Err(open.error());
  return call.window();
}

// Through the host's close request, as the window's own close button, so the
// overlay's close path (save, then exit) runs for a command too.
Answer close_if_open(const Call& call, std::string_view label) {
  WindowHost& host = call.app().host();
  if (host.has_window(label)) (void)host.request_close(label);
  return nullptr;
}

Answer done(Result<void> outcome) {
  if (!outcome) return Err(outcome.error());
  return nullptr;
}
}  // namespace

Answer list_monitors(Call& call) { return list_monitor_descriptors(call.app().host()); }

Answer open_details_window(Call& call) {
  auto index = QX_TRY(call.args().u64("monitorIndex"));
  return done(open_details_on_monitor(call.app(), index, true));
}

Answer request_details_view(Call& call) {
  auto payload = QX_TRY(call.args().raw("payload"));
  return done(app::request_details_view(call.app(), std::move(payload)));
}

Answer open_settings_window(Call& call) {
  const App& app = call.app();
  WindowHost& host = app.host();
  if (!host.has_window("settings")) return done(build_settings_window(app));
  (void)host.show("settings");
  (void)host.unminimize("settings");
  (void)host.set_always_on_top("settings", true);
  (void)host.focus("settings");
  app.emit_to("settings", "settings-shown", nullptr);
  return nullptr;
}

Answer take_pending_details_request(Call& call) {
  auto label = QX_TRY(calling_window(call));
  auto request = call.app().shared<DetailsRequests>()->take(label);
  if (!request) return nullptr;
  return std::move(*request);
}

Answer tool_window_ready(Call& call) {
  auto label = QX_TRY(call.args().string("label"));
  WindowHost& host = call.app().host();
  if (!host.has_window(label)) return false;
  (void)host.show(label);
  (void)host.focus(label);
  return true;
}

Answer details_window_ready(Call& call) {
  auto label = QX_TRY(calling_window(call));
  (void)call.app().host().show_inactive(label);
  logging::info("quorrix_dps_meter_lib::app::windows", "{} window revealed (frontend ready)", label);
  if (label == "details")
    if (auto monitor = call.app().shared<DetailsRequests>()->last_monitor()) emit_details_placed(call.app(), *monitor);
  return nullptr;
}

Answer close_details_window(Call& call) { return close_if_open(call, "details"); }
Answer close_settings_window(Call& call) { return close_if_open(call, "settings"); }

Answer close_tool_window(Call& call) {
  auto label = QX_TRY(calling_window(call));
  (void)call.app().host().request_close(label);
  return nullptr;
}

Answer main_window_ready(Call& call) {
  QX_TRY(calling_window(call));
  return nullptr;
}

}  // namespace quorrix::app::commands
