// meter [--data-dir D] [--game-data DIR] [--no-capture] [--replay FILE]
//
// The damage meter: the application over the desktop window host. Capture
// runs when this program may capture; otherwise the meter starts without it
// and the page shows the notice. With --replay the packet log FILE is
// replayed once the windows are up.
// QX_PAGE_REPORT=1 in the environment: every window writes what it shows on
// standard output, for the desktop tests. The probe program also takes
// --capture-unavailable, which makes the capture probe fail as it does where
// the program may not capture.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/request_json.hpp"
#include "app/run.hpp"
#include "base/process_memory.hpp"
#include "platform/linux/desktop/gtk/gtk_host.hpp"
#include "platform/linux/desktop/x11/x11_desktop.hpp"
#include "platform/linux/capture_helper/client.hpp"
#include "platform/linux/platform_services.hpp"

namespace fs = std::filesystem;
using namespace quorrix;
using namespace quorrix::app;

namespace quorrix::app {
// The page's files, embedded when the program is built.
const AssetTable& embedded_page_assets();
// What each window shows, on the console, for the desktop tests.
const char* page_report_script();
}  // namespace quorrix::app

namespace {

struct Options {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> game_data;
  std::optional<fs::path> replay;
  bool no_capture = false;
  bool capture_unavailable = false;
};

constexpr const char* kUsage = "usage: quorrix-dps-meter [--data-dir D] [--game-data DIR] [--no-capture] [--replay FILE]\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "meter: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Answered before the display is opened or anything starts.
std::optional<int> answer_at_once(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\n"
          "Quorrix DPS meter: a live damage meter overlay for AION2.\n\n"
          "  --data-dir D      settings, history and logs in D (default $XDG_DATA_HOME/%s)\n"
          "  --game-data DIR   the game data folder to use\n"
          "  --no-capture      start with live capture off\n"
          "  --replay FILE     replay a raw packet log once the overlay is up\n"
          "  --help, --version this text; the version\n\n"
          "Live capture runs in a helper that members of the group %s may start\n"
          "(sudo adduser $USER %s, then log in again).\n",
          kUsage, kAppIdentifier, capture_helper::kCaptureGroup, capture_helper::kCaptureGroup);
      return 0;
    }
    if (a == "--version") {
      std::printf("quorrix-dps-meter %s\n", kAppVersion);
      return 0;
    }
    // A value is not an option: "--replay --help" replays a file named so.
    if (a == "--data-dir" || a == "--game-data" || a == "--replay") ++i;
  }
  return std::nullopt;
}

#ifdef QX_DESKTOP_PROBE
// The desktop tests look at local storage from a second window.
WindowSpec probe_second_window(WindowSpec spec) {
  spec.label = "settings";
  spec.title = "Velmor settings";
  // QX_PROBE_SECOND_STAYS: it does not end the program once the overlay has stored its value.
  spec.url = std::getenv("QX_PROBE_SECOND_STAYS") ? "index.html?window=second&stays=1" : "index.html?window=second";
  spec.decorations = true;
  spec.transparent = false;
  spec.always_on_top = false;
  spec.position = PhysicalPosition{500, 0};
  return spec;
}

// The desktop tests send commands as a page would, one JSON line each on
// standard input ({"cmd", "args", "window"}); the answers are logged. The test
// ends its input before the program ends.
void read_probe_requests(WindowHost& host) {
  std::thread([&host] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto parsed = app::parse_request_json(line);
      if (!parsed || !parsed->is_object()) continue;
      Json& request = *parsed;
      CommandRequest r;
      r.command = request.value("cmd", "");
      r.args = request.value("args", Json::object());
      r.window = request.value("window", "main");
      platform::run_logged_request(host, std::move(r));
    }
  }).detach();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = answer_at_once(argc, argv)) return *answered;
  quorrix::keep_freed_memory();
  if (!platform::init_gtk(&argc, &argv)) {
    std::fprintf(stderr, "meter: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-capture") {
      opt.no_capture = true;
#ifdef QX_DESKTOP_PROBE
    } else if (a == "--capture-unavailable") {
      opt.capture_unavailable = true;
#endif
    } else if (a == "--data-dir" || a == "--game-data" || a == "--replay") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      fs::path v = argv[++i];
      if (a == "--data-dir") opt.data_dir = v;
      else if (a == "--game-data") opt.game_data = v;
      else opt.replay = fs::absolute(v);
    } else {
      return usage("unknown argument " + a);
    }
  }

  RunConfig config;
  config.console = logging::ConsoleStream::Stderr;
  config.setup.game_data_dir = opt.game_data;
  config.platform = platform::linux_platform_services(opt.no_capture);
  if (opt.capture_unavailable)
    config.platform.capture.probe = []() -> Result<void> {
      return Err(std::string("capture is unavailable here (--capture-unavailable)"));
    };
  // Hotkeys, the pointer and the screen over X11; drags, the clipboard and the
  // folder chooser through the host's windows once the host exists.
  auto desktop = std::make_shared<platform::X11Desktop>();
  config.platform.desktop = desktop;
  config.build_context = [] {
    AppContext context = build_app_context_from(embedded_page_assets());
#ifdef QX_DESKTOP_PROBE
    // QX_PROBE_ONE_WINDOW: the overlay alone, which stays until the test ends it.
    if (!std::getenv("QX_PROBE_ONE_WINDOW")) context.windows.push_back(probe_second_window(context.windows.front()));
#endif
    return context;
  };
  config.make_host = [&opt, desktop, open_uri = config.platform.open_uri](const AppContext& context) {
    platform::GtkHostOptions host_options;
    host_options.app_data_dir = opt.data_dir ? opt.data_dir : platform::default_app_data_dir();
    host_options.resource_dir = platform::executable_dir();
    host_options.open_external = open_uri;
    if (const char* report = std::getenv("QX_PAGE_REPORT"); report && std::string(report) == "1") {
      host_options.console_to_stdout = true;
      host_options.extra_script = page_report_script();
    }
#ifdef QX_DESKTOP_PROBE
    host_options.console_to_stdout = true;
    host_options.open_external = [](const std::string& url) -> Result<void> {
      std::printf("OPEN %s\n", url.c_str());
      return {};
    };
#endif
    if (opt.replay) {
      CommandRequest replay;
      replay.command = "replay_file";
      replay.args = Json{{"filePath", opt.replay->string()}};
      replay.window = "main";
      host_options.startup_requests.push_back(std::move(replay));
    }
    auto host = platform::make_gtk_host(context, std::move(host_options));
    desktop->set_window_parts(platform::gtk_window_parts(*host));
#ifdef QX_DESKTOP_PROBE
    read_probe_requests(*host);
#endif
    return host;
  };
  return run(std::move(config));
}
