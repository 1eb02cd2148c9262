// The meter's capture on the loopback device beside other traffic, for
// bench/capture-bench.sh (run inside a network namespace of its own, as root).
// A local "game server" on port 7777 stays silent for a while (the capture
// before the lock, all other traffic searched for the game's marker), then
// sends marker frames until the port is locked and the bundled boss fight
// (the capture after the lock). Prints one line of figures: the CPU of the
// capture and dispatch threads in each phase, the packets capture lost, and
// the fight's damage against a replay of the same log.
//   capture_live_bench [--seconds N] [--log FILE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "combat/data_storage.hpp"
#include "decode/stream_processor.hpp"
#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/connection_streams.hpp"
#include "pipeline/decoder_factory.hpp"
#include "pipeline/packet_log_reader.hpp"
#include "pipeline/packet_log_replay.hpp"
#include "platform/linux/pcap_capturer.hpp"
#include "support/live_stream.hpp"
#if __has_include("platform/linux/capture_helper/client.hpp")
#include <dirent.h>

#include <fstream>

#include "platform/linux/capture_helper/client.hpp"
#define QX_HAS_HELPER 1
#endif
#if __has_include("pipeline/capture_drops.hpp")
#include "pipeline/capture_drops.hpp"
#define QX_HAS_DROPS 1
#endif

using namespace quorrix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kGamePort = 7777;

double thread_cpu_s(std::thread& t) {
  clockid_t id;
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Game {
  int listener = -1, client = -1, server = -1;
  bool open() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(kGamePort);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) return false;
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    server = accept(listener, nullptr, nullptr);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return server >= 0;
  }
  void send_bytes(const std::vector<std::uint8_t>& b) const {
    std::size_t off = 0;
    while (off < b.size()) {
      const ssize_t n = ::send(server, b.data() + off, b.size() - off, 0);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
    std::uint8_t buf[65536];
    while (recv(client, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

std::int64_t total_damage(const DataStorage& storage) {
  std::int64_t sum = 0;
  for (const auto& [id, target] : storage.snapshot_targets()) sum += target.total_damage;
  return sum;
}

#ifdef QX_HAS_HELPER
// This process's CPU but the calling thread's (the game's sender, whose sends
// also carry the kernel's loopback delivery), and its children's (the capture
// helper), in seconds.
double process_tree_cpu_s() {
  timespec ts{}, own{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
  double sum = static_cast<double>(ts.tv_sec - own.tv_sec) + static_cast<double>(ts.tv_nsec - own.tv_nsec) / 1e9;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* t = readdir(tasks)) {
      if (t->d_name[0] == '.') continue;
      std::ifstream children(std::string("/proc/self/task/") + t->d_name + "/children");
      for (std::string pid; children >> pid;) {
        // Each of its threads' run time in ns: the stat file's ticks are too coarse for a phase.
        if (DIR* theirs = opendir(("/proc/" + pid + "/task").c_str())) {
          while (dirent* c = readdir(theirs)) {
            if (c->d_name[0] == '.') continue;
            std::ifstream schedstat("/proc/" + pid + "/task/" + c->d_name + "/schedstat");
            double ns = 0;
            if (schedstat >> ns) sum += ns / 1e9;
          }
          closedir(theirs);
        }
      }
    }
    closedir(tasks);
  }
  return sum;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::string log_path = std::string(QX_SOURCE_DIR) + "/samples/boss-fight.txt";
  std::string helper;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
    if (std::strcmp(argv[i], "--log") == 0) log_path = argv[i + 1];
    // --helper PATH: capture through the capture helper, as the meter does.
    if (std::strcmp(argv[i], "--helper") == 0) helper = argv[i + 1];
  }
  logging::init_logging();  // QUORRIX_LOG picks the level

  // The fight's payloads, and what a replay of them yields.
  std::vector<std::vector<std::uint8_t>> fight;
  auto text = read_packet_log_file(log_path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s: %s\n", log_path.c_str(), text.error().c_str());
    return 2;
  }
  read_packet_log(*text, [&](const PacketLogLine& line) {
    if (line.payload) fight.push_back(*line.payload);
  });
  Decoder replay = make_decoder();
  (void)replay_packet_log(*text, *replay.processor);
  clear_clock_override();
  const std::int64_t expected = total_damage(*replay.storage);

  auto api = load_wpcap();
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().c_str());
    return 2;
  }
  Game game;
  if (!game.open()) {
    std::fprintf(stderr, "cannot open the game connection on port %u\n", kGamePort);
    return 2;
  }
  auto shared_api = std::make_shared<const PcapApi>(std::move(*api));
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto channel = PacketChannel::make();
  auto detector = std::make_shared<CombatPortDetector>();
  std::thread capture;
#ifdef QX_HAS_HELPER
  if (!helper.empty()) {
    // The helper captures on every device with addresses; in the benchmark's namespace that is lo alone.
    running->store(false);
    capture_helper::start_helper_capture(helper, running, channel.sender, detector);
  } else
#endif
    capture = std::thread(capture_thread,
                          CaptureThreadContext{"lo", "lo", shared_api, running, channel.sender, detector, true});
  channel.sender = PacketSender();

  auto storage = std::make_shared<DataStorage>();
  CaptureDispatcher d;
  d.port_detector = detector;
  d.ping_tracker = std::make_shared<PingTracker>();
  d.windows = std::make_shared<FakeWindowLister>(std::vector<WindowInfo>{{"AION2 bench", std::nullopt, true}});
  d.make_stream = decoding_stream_factory(storage, std::make_shared<SkillNameTable>(), std::make_shared<NpcTable>(), {});
  d.log_raw_packet = [](const CapturedPacket&) {};
  d.push_client_packet = [](const CapturedPacket&) {};
  d.capture_running = running;
  std::thread dispatch = start_capture_dispatch_thread(std::move(d), std::move(channel.receiver));

  auto cpu = [&] {
#ifdef QX_HAS_HELPER
    // Through the helper: this process's forwarding and dispatch threads, and the helper whole.
    if (!helper.empty()) return process_tree_cpu_s();
#endif
    return thread_cpu_s(capture) + thread_cpu_s(dispatch);
  };
  const auto phase = std::chrono::duration<double>(seconds);

  // Before the lock: the other traffic alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double c0 = cpu();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(phase);
  const double before = (cpu() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();

  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!detector->locked_port() && Clock::now() < give_up) {
    game.send_bytes(testlive::marker_frame());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool locked = detector->locked_port() == kGamePort;
#ifdef QX_HAS_DROPS
  std::uint64_t drops_at_lock = 0;
  for (const auto& [device, drops] : capture_drops()) drops_at_lock += drops.total();
#endif

  // After the lock: the fight, paced over the phase.
  c0 = cpu();
  t0 = Clock::now();
  const auto pause = std::chrono::duration_cast<Clock::duration>(phase / static_cast<double>(fight.size()));
  for (std::size_t i = 0; i < fight.size(); ++i) {
    game.send_bytes(fight[i]);
    std::this_thread::sleep_until(t0 + pause * static_cast<long>(i + 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last frames through the loop
  const double after = (cpu() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
  const std::int64_t shown = total_damage(*storage);

  std::string drops_text = "n/a";
#ifdef QX_HAS_DROPS
  std::uint64_t kernel = 0, queue = 0;
  for (const auto& [device, drops] : capture_drops()) {
    kernel += drops.kernel;
    queue += drops.channel;
  }
  drops_text = std::to_string(kernel) + "+" + std::to_string(queue) + " (after the lock " +
               std::to_string(kernel + queue - drops_at_lock) + ")";
#endif
  std::printf("locked=%s before_cpu=%.1f%% after_cpu=%.1f%% dropped=%s damage=%lld/%lld (%.1f%%)%s\n",
              locked ? "yes" : "NO", before * 100, after * 100, drops_text.c_str(), static_cast<long long>(shown),
              static_cast<long long>(expected), expected ? 100.0 * static_cast<double>(shown) / expected : 0.0,
              shown == expected ? " exact" : "");
  std::fflush(stdout);
  running->store(false);
  if (capture.joinable()) capture.join();
  dispatch.join();
  return 0;
}
