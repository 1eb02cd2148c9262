// Commands of screenshots.
#include <ctime>

#include "app/commands/handlers.hpp"
#include "app/desktop.hpp"
#include "app/screenshot.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/text.hpp"

namespace quorrix::app::commands {

namespace {

constexpr std::string_view kLog = "quorrix::app::screenshot";

// A null `file` tells the page that no file was written. The clipboard flag stands beside it, so
// one can succeed without the other.
Json screenshot_result(bool clipboard, const std::optional<std::filesystem::path>& file) {
  return Json{{"clipboard", clipboard}, {"file", file ? Json(file->string()) : Json(nullptr)}};
}

}  // namespace

Answer capture_screenshot(Call& call) {
  ScreenshotJob job;
  job.window = call.window();
  job.rect.x = QX_TRY(call.args().f64("x"));
  job.rect.y = QX_TRY(call.args().f64("y"));
  job.rect.width = QX_TRY(call.args().f64("width"));
  job.rect.height = QX_TRY(call.args().f64("height"));
  auto scale = QX_TRY(call.args().opt_f64("scale"));
  auto include_meter = QX_TRY(call.args().opt_boolean("includeMeter")).value_or(false);
  auto save_file = QX_TRY(call.args().opt_boolean("saveFile")).value_or(false);
  auto folder = QX_TRY(call.args().opt_string("folder"));
  auto filename = QX_TRY(call.args().opt_string("filename"));

  const App& app = call.app();
  // The page's own scale wins, then the host's factor for the calling window; if neither is there,
  // the job keeps the default it was built with.
  if (scale) job.scale = *scale;
  else if (auto host_scale = app.host().scale_factor(job.window)) job.scale = *host_scale;
  // The meter is added only for a caller other than the main window, and only while that window is
  // open.
  job.include_meter = include_meter && job.window != "main" && app.host().has_window("main");
  // The system's calls end a path at a NUL: such a folder would be made only up
  // to it, somewhere the user never chose. Nothing is saved then.
  if (save_file && folder && folder->find('\0') != std::string::npos) {
    logging::warn(kLog, "Screenshot folder refused: {} holds a NUL character", log_quoted(*folder));
  } else if (save_file) {
    // The target is fixed before the job is queued, so the time passed in is that of the request,
    // however long the job waits.
    job.target = screenshot_path(folder, filename, std::time(nullptr));
  }

  run_blocking(app.runtime(), nullptr,
               [app, job]() -> Result<Json> {
                 auto outcome = capture_window_region(app, job);
                 // The chosen path is reported only if the outcome has a file; a save that was
                 // asked for but not made gives null.
                 return screenshot_result(outcome.clipboard, outcome.file ? job.target : std::nullopt);
               },
               std::function<void(Result<Json>)>([r = call.responder()](Result<Json> out) {
                 // A job that fails as a whole is answered with false and null rather than an
                 // error, so the page handles one shape.
                 r.answer(out ? std::move(*out) : screenshot_result(false, std::nullopt));
               }));
  return Answer::later();
}

Answer choose_screenshot_folder(Call& call) {
  auto current = QX_TRY(call.args().opt_string("current"));
  auto desktop = call.app().platform().desktop;
  if (!desktop) return nullptr;
  run_blocking(call.app().runtime(), nullptr,
               [desktop, window = call.window(), current]() -> Result<Json> {
                 // The picker blocks until the user closes it, hence the background job.
                 // Cancelling and failing both reach the page as null.
                 auto folder = desktop->pick_folder(window, current);
                 return folder ? Json(folder->string()) : Json(nullptr);
               },
               std::function<void(Result<Json>)>([r = call.responder()](Result<Json> out) {
                 r.answer(out ? std::move(*out) : Json(nullptr));
               }));
  return Answer::later();
}

Answer default_screenshot_folder(Call&) {
  auto folder = pictures_product_folder();
  // Having no folder is answered with an empty string here, not with null as in
  // choose_screenshot_folder.
  return folder ? folder->string() : std::string();
}

}  // namespace quorrix::app::commands
