// meter-capture [--check]
//
// The meter's capture helper: the one program of the meter that may capture
// (the package gives it cap_net_raw and lets only root and the members of its
// group start it), so that the meter, which parses and shows what the network
// brings, never runs privileged. It captures on every device with addresses as
// the meter's own capture threads would, takes the meter's commands on standard
// input and writes the packets as records on standard output (see
// platform/linux/capture_helper/wire.hpp). A command that is not one of the
// forms it knows ends it. --check: exit 0 when it may capture here, otherwise
// the reason on standard output.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "pipeline/capture_drops.hpp"
#include "platform/linux/capture_helper/client.hpp"
#include "platform/linux/capture_helper/wire.hpp"
#include "platform/linux/pcap.hpp"
#include "platform/linux/pcap_capturer.hpp"

using namespace quorrix;
using namespace quorrix::capture_helper;

namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::helper";
constexpr auto kStatusInterval = std::chrono::seconds(1);
// A batch of records written at once.
constexpr std::size_t kBatchBytes = 256 << 10;
constexpr auto kEndTimeout = std::chrono::seconds(2);

int check() {
  if (auto api = load_wpcap(); !api) {
    std::printf("libpcap is not installed: install the Debian package libpcap0.8 (sudo apt install libpcap0.8)\n");
    return kCheckNoLibrary;
  }
  if (!is_process_elevated()) {
    std::printf("the capture helper lacks the capture capability cap_net_raw\n");
    return kCheckNoPermission;
  }
  return 0;
}

// Standard output's one writer at a time: the capture threads write what they
// captured themselves, in batches (see CaptureFlush), so that a packet wakes no
// thread here on its way; this writer's thread about once a second writes the
// drop counts and skipped packets the capture threads noted, and whatever a
// capture thread left. The main thread's records (a device before its packets)
// go first.
class Writer {
 public:
  explicit Writer(PacketReceiver receiver) : receiver_(std::move(receiver)) {}

  void add(const Record& record) {
    std::lock_guard lock(mutex_);
    append_record(pending_, record);
  }
  // Called by the capture threads.
  void flush() {
    std::lock_guard lock(mutex_);
    write_out(false);
  }
  void run() {
    std::unique_lock lock(mutex_);
    while (!ending_ && !gone_) {
      ended_.wait_for(lock, kStatusInterval, [this] { return ending_; });
      write_out(true);
    }
    done_ = true;
    ended_.notify_all();
  }
  // Ends the writer's thread after a last write; false when it did not end in time.
  bool end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ending_ = true;
    ended_.notify_all();
    return ended_.wait_for(lock, timeout, [this] { return done_; });
  }

 private:
  // Under the lock.
  void write_out(bool with_status) {
    std::vector<std::uint8_t>& out = pending_;
    if (with_status) status(out);
    while (!gone_) {
      bool full = false;
      while (!(full = out.size() >= kBatchBytes)) {
        auto packet = receiver_.try_recv();
        if (!packet) break;
        append_record(out, *packet);
      }
      if (!out.empty() && !write_all(STDOUT_FILENO, out)) gone_ = true;  // the meter is gone
      out.clear();
      if (!full) break;
    }
  }
  void status(std::vector<std::uint8_t>& out) {
    for (auto& [label, totals] : capture_drops()) {
      auto& sent = sent_[label];
      if (sent == totals) continue;
      sent = totals;
      append_record(out, Drops{label, totals});
    }
    for (auto& [label, skipped] : take_skipped_packets()) append_record(out, Skipped{label, skipped});
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  PacketReceiver receiver_;
  std::vector<std::uint8_t> pending_;
  bool ending_ = false;
  bool done_ = false;
  bool gone_ = false;
  std::unordered_map<std::string, CaptureDrops> sent_;
};

// The devices capture will open, for their loopback flag on the meter's side.
void announce_devices(Writer& writer) {
  auto api = load_wpcap();
  if (!api) return;
  auto devices = find_all_devices(*api);
  if (!devices) return;
  for (const auto& device : devices_with_addresses(std::move(*devices)))
    writer.add(Device{device_label(device), device.loopback});
}

// Reads command lines until stop or the end of input; false on a refused one.
bool follow_commands(Writer& writer, PacketSender& sender, const std::shared_ptr<std::atomic<bool>>& running) {
  // The meter's lock, word for word: the capture threads here read it as the meter's own would.
  const auto detector = std::make_shared<CombatPortDetector>();
  std::string buffer;
  bool started = false;
  char chunk[1024];
  while (true) {
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      auto command = parse_command(std::string_view(buffer).substr(0, newline));
      buffer.erase(0, newline + 1);
      if (!command) {
        logging::error(kTarget, "Capture helper: refused a command: {}", command.error());
        return false;
      }
      if (std::holds_alternative<Stop>(*command)) return true;
      if (auto* lock = std::get_if<Lock>(&*command)) {
        detector->take_lock_word(lock->word, lock->device);
      } else if (auto* manual = std::get_if<Manual>(&*command)) {
        detector->set_manual_device(manual->device);
      } else if (!started) {
        started = true;
        announce_devices(writer);
        start_capture(running, sender, load_wpcap, kPhysicalCaptureDelay, detector, [&writer] { writer.flush(); });
        // From here on only the capture threads hold senders.
        sender = PacketSender{};
      } else {
        logging::error(kTarget, "Capture helper: refused a second start");
        return false;
      }
    }
    if (buffer.size() > kMaxCommandBytes) {
      logging::error(kTarget, "Capture helper: refused a command line longer than {} bytes", kMaxCommandBytes);
      return false;
    }
    // Standard input is the socket the records go out on: a read waiting on it
    // would wake each time the meter takes some, a poll for input only with input.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, -1) < 0 && errno == EINTR) continue;
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the meter is gone
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::string_view(argv[1]) == "--check") return check();
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--check]\n(started by the meter, which talks to it on its standard input and output)\n",
                 kHelperName);
    return 2;
  }
  logging::init_logging(logging::ConsoleStream::Stderr);
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto channel = PacketChannel::make(kCaptureChannelCapacity);
  Writer writer(std::move(channel.receiver));
  std::thread([&writer] { writer.run(); }).detach();
  const bool clean = follow_commands(writer, channel.sender, running);
  running->store(false);
  channel.sender = PacketSender{};
  writer.end(kEndTimeout);
  std::fflush(stderr);
  std::_Exit(clean ? 0 : 2);
}
