// meter-headless [--data-dir D] [--game-data DIR] [--no-capture | --capture-unavailable] [--monitors SPEC]
//
// The application (real AppState and command table) over the headless host.
// Each input line {"label": "main", "cmd": "...", "args": {...}} answers one
// output line {"ok": value} or {"err": "text"}, in input order; events print
// as {"event": name, "label": target-or-null, "payload": value}. End of input
// closes the overlay, which runs the normal shut-down, and the exit code is
// the program's. Logs go to standard error. --capture-unavailable makes the
// capture probe fail, as where libpcap or the capture permission is missing.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/headless/headless_desktop.hpp"
#include "app/headless/headless_host.hpp"
#include "app/run.hpp"
#include "base/clock.hpp"
#include "base/logger.hpp"
#include "base/process_memory.hpp"
#include "platform/linux/platform_services.hpp"
#include "request_lines.hpp"

namespace fs = std::filesystem;
using namespace quorrix;
using namespace quorrix::app;

namespace {

struct Options {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> game_data;
  bool no_capture = false;
  bool capture_unavailable = false;
  std::vector<Monitor> monitors = {Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, 1.0}};
};

int usage(const std::string& why) {
  std::fprintf(stderr, "meter-headless: %s\nusage: meter-headless [--data-dir D] [--game-data DIR] [--no-capture | --capture-unavailable] "
                       "[--monitors WxH+X+Y[@SCALE],...]\n", why.c_str());
  return 2;
}

// Reads standard input line by line until its end or until woken.
class InputLines {
 public:
  InputLines() {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  }
  ~InputLines() {
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }
  void wake() {
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  }
  // False at the end of input or when woken.
  bool next(std::string& line) {
    for (;;) {
      // Only what came since the last look: a long line arrives in many reads.
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        return true;
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      char chunk[65536];
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int wake_[2] = {-1, -1};
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
  bool eof_ = false;
};

void feed_requests(HeadlessHost& host, headless::LineWriter& out, InputLines& input) {
  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::size_t number = out.reserve();
    auto request = headless::parse_request_line(line);
    if (!request) {
      out.answer(number, headless::answer_line(Err(request.error())));
      continue;
    }
    host.dispatch(std::move(*request), [&out, number](Result<Json> answer) {
      out.answer(number, headless::answer_line(answer));
    });
  }
  if (host.exit_requested()) return;
  out.wait_all_answered();
  // The overlay's close request is the normal way out; without an overlay the
  // host is asked to exit directly (its exit events still save the settings).
  host.post([&host] {
    if (host.has_window("main")) (void)host.request_close("main");
    else host.exit(0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  quorrix::keep_freed_memory();
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--no-capture") {
      opt.no_capture = true;
    } else if (a == "--capture-unavailable") {
      opt.capture_unavailable = true;
    } else if (a == "--data-dir" || a == "--game-data" || a == "--monitors") {
      auto v = value();
      if (!v) return usage(a + " needs a value");
      if (a == "--data-dir") opt.data_dir = *v;
      else if (a == "--game-data") opt.game_data = *v;
      else {
        auto monitors = parse_monitor_spec(*v);
        if (!monitors) return usage(monitors.error());
        opt.monitors = std::move(*monitors);
      }
    } else {
      return usage("unknown argument " + a);
    }
  }

  headless::LineWriter out([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  InputLines input;
  std::thread reader;
  HeadlessHost* headless_host = nullptr;

  RunConfig config;
  config.console = logging::ConsoleStream::Stderr;
  config.setup.game_data_dir = opt.game_data;
  config.platform = platform::linux_platform_services(opt.no_capture);
  if (opt.capture_unavailable)
    config.platform.capture.probe = []() -> Result<void> {
      return Err(std::string("capture is unavailable here (--capture-unavailable)"));
    };
  // Nothing is opened here: the request is only recorded in the log.
  config.platform.open_uri = [](const std::string& uri) -> Result<void> {
    logging::info("meter_headless::opener", "Opener (headless): {}", uri);
    return {};
  };
  auto desktop = std::make_shared<HeadlessDesktop>();
  config.platform.desktop = desktop;
  config.make_host = [&](const AppContext&) -> std::unique_ptr<WindowHost> {
    HeadlessHost::Options host_options;
    host_options.app_data_dir = opt.data_dir ? opt.data_dir : platform::default_app_data_dir();
    host_options.resource_dir = platform::executable_dir();
    host_options.monitors = opt.monitors;
    host_options.record_events = false;
    auto host = std::make_unique<HeadlessHost>(std::move(host_options));
    headless_host = host.get();
    desktop->attach(*host);
    host->set_event_observer([&out](const RecordedEvent& e) { out.event(headless::event_line(e)); });
    reader = std::thread([&out, &input, h = host.get()] { feed_requests(*h, out, input); });
    return host;
  };
  config.after_loop = [&] {
    input.wake();
    if (reader.joinable()) reader.join();
    // Requests read before the exit but dispatched after the loop ended (a
    // second quit_app) are still answered.
    if (headless_host) headless_host->run_pending();
  };
  return run(std::move(config));
}
