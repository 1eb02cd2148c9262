// meter-tool-windows-probe DATA_DIR
//
// The meter with its page over the desktop host, without capture, asking at
// start for the history, settings and live details windows, so the desktop
// test can look at how they are built and placed.
#include <cstdio>

#include "app/run.hpp"
#include "platform/linux/desktop/gtk/gtk_host.hpp"
#include "platform/linux/platform_services.hpp"

using namespace quorrix;
using namespace quorrix::app;

namespace quorrix::app {
const AssetTable& embedded_page_assets();
}  // namespace quorrix::app

namespace {
CommandRequest request(std::string command, Json args = Json::object()) {
  CommandRequest r;
  r.command = std::move(command);
  r.args = std::move(args);
  r.window = "main";
  return r;
}
}  // namespace

int main(int argc, char** argv) {
  if (!platform::init_gtk(&argc, &argv)) {
    std::fprintf(stderr, "meter-tool-windows-probe: cannot open the X display\n");
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: meter-tool-windows-probe DATA_DIR\n");
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  RunConfig config;
  config.console = logging::ConsoleStream::Stderr;
  config.platform = platform::linux_platform_services(true);
  config.build_context = [] { return build_app_context_from(embedded_page_assets()); };
  config.make_host = [data_dir](const AppContext& context) {
    platform::GtkHostOptions options;
    options.app_data_dir = data_dir;
    options.console_to_stdout = true;
    options.startup_requests = {
        request("request_details_view", {{"payload", {{"kind", "history"}}}}),
        request("open_settings_window"),
        request("request_details_view", {{"payload", {{"kind", "row"}}}}),
    };
    return platform::make_gtk_host(context, std::move(options));
  };
  return run(std::move(config));
}
