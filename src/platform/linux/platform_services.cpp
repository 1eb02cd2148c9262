#include "platform/linux/platform_services.hpp"

#include <cstdlib>

#include "base/clock.hpp"
#include "platform/linux/desktop/uri_opener.hpp"
#include "platform/linux/desktop/window_detector.hpp"
#include "platform/linux/pcap.hpp"
#include "platform/linux/pcap_capturer.hpp"

namespace quorrix::platform {

namespace {
constexpr const char* kCaptureOff = "capture is switched off (--no-capture)";
}

app::PlatformServices linux_platform_services(bool capture_off) {
  app::PlatformServices services;
  services.capture.switched_off = capture_off;
  services.capture.probe = [capture_off]() -> Result<void> {
    if (capture_off) return Err(std::string(kCaptureOff));
    QX_TRY(load_wpcap());
    if (!is_process_elevated()) return Err(std::string("this process may not capture packets"));
    return {};
  };
  services.capture.start = [](std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                              std::shared_ptr<const CombatPortDetector> port_detector) {
    start_capture(std::move(running), std::move(sender), load_wpcap, kPhysicalCaptureDelay, std::move(port_detector));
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
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / app::kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / app::kAppIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace quorrix::platform
