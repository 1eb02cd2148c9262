/*
 * Fills the table of callbacks through which the application captures packets, lists windows and
 * opens URIs on Linux, and finds the data and executable directories. The probe and start
 * callbacks share one route: probe settles whether packets come from the helper or from threads of
 * this process, and start acts on that. So probe has to finish before start is called; otherwise
 * start takes the helper.
 */
#include "platform/linux/platform_services.hpp"

#include <cstdlib>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "pipeline/capture_refusal.hpp"
#include "platform/linux/capture_helper/client.hpp"
#include "platform/linux/desktop/uri_opener.hpp"
#include "platform/linux/desktop/window_detector.hpp"
#include "platform/linux/pcap.hpp"
#include "platform/linux/pcap_capturer.hpp"

namespace quorrix::platform {

namespace {
constexpr const char* kCaptureOff = "capture is switched off (--no-capture)";
constexpr std::string_view kLog = "quorrix_dps_meter_lib::capture";

// Capture runs in the helper beside the executable, which alone may capture.
// Without one (a build tree whose helper was not built) a process that may
// capture itself (root, or given the capability by a developer) captures in
// its own threads as before.
struct CaptureRoute {
  std::filesystem::path helper;
  bool in_process = false;
};
}  // namespace

app::PlatformServices linux_platform_services(bool capture_off) {
  app::PlatformServices services;
  services.capture.switched_off = capture_off;
  // Shared ownership, since the callbacks holding it outlive this function.
  auto route = std::make_shared<CaptureRoute>();
  route->helper = executable_dir().value_or(std::filesystem::path(".")) / capture_helper::kHelperName;
  // With capture switched off this returns before `refuse`, so no cause is noted for the overlay.
  services.capture.probe = [capture_off, route]() -> Result<void> {
    if (capture_off) return Err(std::string(kCaptureOff));
    // What is missing is noted for the overlay's notice; the text goes to the log.
    const auto refuse = [](CaptureRefusal refusal) {
      note_capture_refusal(refusal.cause);
      return Err(std::move(refusal.reason));
    };
    std::error_code ec;
    // A helper that exists is used even by an elevated process. A missing one still goes to
    // check_helper when this process is not elevated, so that the refusal carries its reason.
    if (std::filesystem::exists(route->helper, ec) || !is_process_elevated()) {
      if (auto checked = capture_helper::check_helper(route->helper); !checked) return refuse(std::move(checked).error());
      return {};
    }
    // Loaded only to prove that it can be: the library is dropped when this statement ends, and
    // start_capture loads it again.
    if (auto library = load_wpcap(); !library) return refuse({CaptureCause::NoLibrary, std::move(library).error()});
    logging::warn(kLog, "The capture helper {} is missing; this process may capture and captures itself",
                  route->helper.string());
    route->in_process = true;
    return {};
  };
  services.capture.start = [route](std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                                   std::shared_ptr<const CombatPortDetector> port_detector) {
    if (route->in_process) {
      start_capture(std::move(running), std::move(sender), load_wpcap, kPhysicalCaptureDelay, std::move(port_detector));
    } else {
      capture_helper::start_helper_capture(route->helper, std::move(running), std::move(sender),
                                           std::move(port_detector));
    }
  };
  services.capture.list_devices = [capture_off]() -> Result<std::vector<std::string>> {
    if (capture_off) return Err(std::string(kCaptureOff));
    return list_capture_devices();
  };
  services.game_windows = std::make_shared<X11WindowLister>();
  services.open_uri = open_uri_with_default_handler;
  return services;
}

std::optional<std::filesystem::path> default_app_data_dir() {
  namespace fs = std::filesystem;
  // An empty variable counts as unset. With only HOME=/home/me the result lies under
  // /home/me/.local/share; the directory is not created here.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / app::kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / app::kAppIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // The link names the real file, so starting through a symlink still finds the helper beside the
  // binary.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace quorrix::platform
