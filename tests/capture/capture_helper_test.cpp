// The capture helper as the meter runs it: started beside the meter, told the
// lock over its standard input, its packets read back through the capture
// channel. Live capture runs in a network namespace of the test's own (root
// only); the refusals need no privilege.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "pipeline/capture_drops.hpp"
#include "platform/linux/capture_helper/client.hpp"
#include "platform/linux/capture_helper/wire.hpp"
#include "platform/linux/pcap.hpp"
#include "support/live_stream.hpp"
#include "support/packet_log_writer.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using namespace std::chrono_literals;

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A server on 127.0.0.1 and one client connected to it.
struct Connection {
  std::unique_ptr<Fd> listener, client, server;
  std::uint16_t port = 0;
  bool open() {
    listener = std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener->fd, 1) != 0 ||
        ::getsockname(listener->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    port = ntohs(addr.sin_port);
    client = std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM, 0));
    if (::connect(client->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    server = std::make_unique<Fd>(::accept(listener->fd, nullptr, nullptr));
    return server->fd >= 0;
  }
  void send_marker() const {
    const auto frame = testlive::marker_frame();
    (void)::send(server->fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::uint8_t buf[65536];
    while (::recv(client->fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

TEST(CaptureHelper, ACommandOfNoKnownFormEndsTheHelper) {
  struct Case {
    const char* what;
    std::string input;
    int status;
  } cases[] = {
      {"stop", "manual lo\nlock 0\nstop\n", 0},
      {"end of input", "lock 65543 lo\n", 0},
      {"a filter text", "filter tcp port 1 or udp\n", 2},
      {"a path", "manual /dev/null\nopen /etc/shadow\n", 2},
      {"a lock word with a sign", "lock -1\n", 2},
      {"a line longer than any command", std::string(1000, 'a'), 2},
      {"a control byte in a label", std::string("manual lo\x01\n"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = qxtest::run_command("printf '%s' '" + c.input + "' | timeout 20 '" QX_CAPTURE_HELPER "' 2>&1");
    EXPECT_EQ(r.exit_code, c.status) << r.out;
    if (c.status != 0) {
      EXPECT_NE(r.out.find("Capture helper: refused"), std::string::npos) << r.out;
    }
  }
  // Anything but no argument or --check is no way to start it.
  EXPECT_EQ(qxtest::run_command("timeout 20 '" QX_CAPTURE_HELPER "' --filter 'tcp' </dev/null 2>&1").exit_code, 2);
}

// What keeps capture off is told apart, so that the overlay's notice can say
// what to do; the log gets the helper's own words and how to allow capture.
TEST(CaptureHelper, TheCheckSaysWhatKeepsCaptureOff) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::optional<std::string> script;  // none: no helper at all
    fs::perms perms;
    std::optional<CaptureCause> cause;  // none: it may capture
    std::vector<std::string> said;      // in the reason
  } cases[] = {
      {"no helper beside the meter", std::nullopt, fs::perms::none, CaptureCause::NoHelper,
       {"is missing beside the meter", "build its target meter-capture, or install the package"}},
      // Root too may not start a file without an execute bit, as a user outside the group may not start the helper.
      {"not to be started by this user", "exit 0", fs::perms::owner_read | fs::perms::owner_write,
       CaptureCause::NotInGroup,
       {"only root and members of the group " QX_CAPTURE_GROUP, "sudo adduser $USER " QX_CAPTURE_GROUP}},
      {"no libpcap", "echo 'libpcap is not installed: install it'; exit 3", fs::perms::owner_all,
       CaptureCause::NoLibrary, {"libpcap is not installed: install it"}},
      {"no capability", "echo 'the helper lacks cap_net_raw'; exit 4", fs::perms::owner_all,
       CaptureCause::NoCapability, {"the helper lacks cap_net_raw (reinstall the package", "sudo setcap cap_net_raw=ep "}},
      {"another failure", "echo 'something else'; exit 1", fs::perms::owner_all, CaptureCause::Unknown,
       {"failed its check (exit status 1): something else"}},
      {"may capture", "exit 0", fs::perms::owner_all, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::TempDir dir;
    const auto helper = dir / capture_helper::kHelperName;
    if (c.script) {
      qxtest::write_file(helper, "#!/bin/sh\n" + *c.script + "\n");
      fs::permissions(helper, c.perms);
    }
    const auto checked = capture_helper::check_helper(helper);
    ASSERT_EQ(checked.has_value(), !c.cause);
    if (!c.cause) continue;
    EXPECT_EQ(checked.error().cause, *c.cause);
    for (const auto& words : c.said) EXPECT_NE(checked.error().reason.find(words), std::string::npos) << checked.error().reason;
  }
}

// What crossed the helper's pipe in one round of marker frames on both connections.
struct Round {
  int locked = 0, other = 0;
};

TEST(CaptureHelper, PacketsComeThroughThePipeAndTheLockReachesTheHelper) {
  if (!load_wpcap()) GTEST_SKIP() << "libpcap is not installed";
  if (!is_process_elevated()) GTEST_SKIP() << "the helper of a build tree may capture only when root starts it";
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto channel = PacketChannel::make();
  auto detector = std::make_shared<CombatPortDetector>();
  std::string failure;
  // Everything in a thread whose network namespace is the test's own: the helper it starts inherits it.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = std::string("skip: no network namespace: ") + std::strerror(errno);
      return;
    }
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    up.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    Fd control(::socket(AF_INET, SOCK_DGRAM, 0));
    if (::ioctl(control.fd, SIOCSIFFLAGS, &up) != 0) {
      failure = std::string("skip: lo stays down: ") + std::strerror(errno);
      return;
    }
    Connection game, other;
    if (!game.open() || !other.open()) {
      failure = "no connections on lo";
      return;
    }
    capture_helper::start_helper_capture(QX_CAPTURE_HELPER, running, channel.sender, detector);
    channel.sender = PacketSender{};
    const auto round = [&](std::chrono::milliseconds wait) {
      Round r;
      game.send_marker();
      other.send_marker();
      CapturedPacket p;
      const auto until = std::chrono::steady_clock::now() + wait;
      while (channel.receiver.recv_for(10ms, p) != PacketReceiver::Wait::Closed &&
             std::chrono::steady_clock::now() < until) {
        if (p.payload.empty()) continue;
        if (p.src_port == game.port) ++r.locked;
        if (p.src_port == other.port) ++r.other;
        p = {};
      }
      return r;
    };
    const auto rounds_until = [&](auto done, std::chrono::seconds limit) {
      const auto until = std::chrono::steady_clock::now() + limit;
      Round r;
      while (std::chrono::steady_clock::now() < until)
        // The helper hands a batch on once its first packet has waited (at most about 130 ms).
        if (done(r = round(250ms))) return true;
      return false;
    };
    // Before the lock both connections' marker frames come.
    if (!rounds_until([](Round r) { return r.locked > 0 && r.other > 0; }, 30s)) {
      failure = "the marker frames of both connections never came through the helper";
      return;
    }
    detector->observe(game.port, 0, 0, std::string("lo"));
    detector->try_lock(game.port, 0, std::string("lo"));
    if (detector->locked_port() != game.port) {
      failure = "the test's own lock did not take";
      return;
    }
    // Once the helper has the lock, the other connection's segments stay there: five rounds in a row.
    int quiet = 0;
    if (!rounds_until([&](Round r) { return (quiet = r.locked > 0 && r.other == 0 ? quiet + 1 : 0) >= 5; }, 20s)) {
      failure = "after the lock the other connection's segments still came";
      return;
    }
    // The doubt in the meter's lock word lifts the helper's filter, and its end puts the filter back.
    detector->set_lock_doubted(true);
    if (!rounds_until([](Round r) { return r.other > 0; }, 20s)) {
      failure = "with the lock in doubt the other connection stayed away";
      return;
    }
    detector->set_lock_doubted(false);
    quiet = 0;
    if (!rounds_until([&](Round r) { return (quiet = r.locked > 0 && r.other == 0 ? quiet + 1 : 0) >= 5; }, 20s)) {
      failure = "after the doubt ended the other connection's segments still came";
      return;
    }
    detector->reset();
    if (!rounds_until([](Round r) { return r.other > 0; }, 20s)) failure = "after the lock went the other connection stayed away";
  }).join();
  if (failure.rfind("skip: ", 0) == 0) GTEST_SKIP() << failure;
  EXPECT_EQ(failure, "");
  // Stopping: the helper ends, its thread drops the sender and the channel closes.
  running->store(false);
  CapturedPacket p;
  const auto until = std::chrono::steady_clock::now() + 10s;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < until)
    closed = channel.receiver.recv_for(100ms, p) == PacketReceiver::Wait::Closed;
  EXPECT_TRUE(closed) << "the channel stays open after the stop";
}

CapturedPacket segment_of(std::uint16_t src_port) {
  CapturedPacket p;
  p.payload = {1, 2, 3};
  p.device = "lo";
  p.src_ip = p.dst_ip = "127.0.0.1";
  p.src_port = src_port;
  p.dst_port = 50000;
  return p;
}

// A stand-in helper that sends the records it is given, then waits for the end of its input.
std::filesystem::path fake_helper(const qxtest::TempDir& dir, const std::vector<capture_helper::Record>& records) {
  std::vector<std::uint8_t> bytes;
  for (const auto& r : records) capture_helper::append_record(bytes, r);
  qxtest::write_file(dir / "records", std::string(bytes.begin(), bytes.end()));
  const auto script = dir / "helper";
  qxtest::write_file(script, "#!/bin/sh\ncat '" + (dir / "records").string() + "'\nexec cat >/dev/null\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// The drops said for a device are the helper's (kernel and its own queue) and
// this side's channel's, also where the full channel took the record offered
// and pushed out another connection's.
TEST(CaptureHelper, DropTotalsAreTheHelpersAndThisSidesChannels) {
  forget_capture_drops();
  qxtest::TempDir dir;
  constexpr std::size_t kCapacity = 8;
  std::vector<capture_helper::Record> records{capture_helper::Device{"lo", true}};
  for (std::size_t i = 0; i < kCapacity; ++i) records.emplace_back(segment_of(7777));
  // Each of these takes the place of one of the flood's: none of them is refused.
  for (int i = 0; i < 3; ++i) records.emplace_back(segment_of(7000));
  records.emplace_back(capture_helper::Drops{"lo", CaptureDrops{.kernel = 5, .channel = 2}});
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto channel = PacketChannel::make(kCapacity);
  capture_helper::start_helper_capture(fake_helper(dir, records), running, channel.sender, nullptr);
  channel.sender = PacketSender{};
  const CaptureDrops expected{.kernel = 5, .channel = 2 + 3};
  CaptureDrops seen{};
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       seen != expected && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    for (const auto& [device, drops] : capture_drops())
      if (device == "lo") seen = drops;
  }
  EXPECT_EQ(seen.kernel, expected.kernel);
  EXPECT_EQ(seen.channel, expected.channel);
  running->store(false);
  CapturedPacket p;
  int kept = 0;
  for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    const auto got = channel.receiver.recv_for(100ms, p);
    if (got == PacketReceiver::Wait::Closed) break;
    if (got == PacketReceiver::Wait::Packet) ++kept;
  }
  EXPECT_EQ(kept, static_cast<int>(kCapacity));
  forget_capture_drops();
}

}  // namespace
