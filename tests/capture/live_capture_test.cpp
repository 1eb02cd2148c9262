// A real capture on the loopback device: a local server sends game-like frames,
// the capture thread reads them through the system's libpcap, and the dispatch
// loop locks the server's port. Needs root or CAP_NET_RAW; skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "pipeline/capture_dispatcher.hpp"
#include "platform/linux/pcap_capturer.hpp"
#include "support/live_stream.hpp"

using namespace quorrix;

namespace {

struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// A connected pair on 127.0.0.1; `server` is the accepted end.
struct LocalConnection {
  std::unique_ptr<Socket> listener, client, server;
  std::uint16_t server_port = 0;

  bool open() {
    listener = std::make_unique<Socket>(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    if (listen(listener->fd, 1) != 0) return false;
    if (getsockname(listener->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    server_port = ntohs(addr.sin_port);
    client = std::make_unique<Socket>(socket(AF_INET, SOCK_STREAM, 0));
    if (connect(client->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    server = std::make_unique<Socket>(accept(listener->fd, nullptr, nullptr));
    int one = 1;
    setsockopt(server->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return server->fd >= 0;
  }
  void send_from_server(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(send(server->fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void drain_client() const {
    std::uint8_t buf[65536];
    while (recv(client->fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

TEST(LiveCapture, LoopbackTrafficLocksThePortAndReachesTheDecoder) {
  auto api = load_wpcap();
  if (!api) GTEST_SKIP() << "libpcap could not be loaded: " << api.error();
  if (!is_process_elevated()) GTEST_SKIP() << "live capture needs root or CAP_NET_RAW; this process has neither";
  if (auto probe = open_live(*api, "lo"); !probe) {
    GTEST_SKIP() << "cannot capture on lo: " << probe.error();
  } else {
    api->close(*probe);
  }
  LocalConnection conn;
  ASSERT_TRUE(conn.open());

  auto shared_api = std::make_shared<const PcapApi>(std::move(*api));
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto channel = PacketChannel::make();
  std::thread capture(capture_thread, CaptureThreadContext{"lo", "lo", shared_api, running, channel.sender});
  channel.sender = PacketSender();

  testlive::LiveDecoder decoder;
  auto detector = std::make_shared<CombatPortDetector>();
  std::thread dispatch = start_capture_dispatch_thread(decoder.dispatcher(detector), std::move(channel.receiver));

  // The capture starts asynchronously and a non-loopback label waits 2.5 s before
  // locking, so marker frames go out in rounds until the port is locked.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!detector->locked_port() && std::chrono::steady_clock::now() < give_up) {
    for (int i = 0; i < 4; ++i) conn.send_from_server(testlive::marker_frame());
    conn.drain_client();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(detector->locked_port(), conn.server_port);
  EXPECT_EQ(detector->locked_device(), "lo");

  // After the lock, the server's damage frames reach the decoder.
  while (!decoder.saw_damage() && std::chrono::steady_clock::now() < give_up) {
    conn.send_from_server(testlive::damage_frame());
    conn.drain_client();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(decoder.saw_damage());

  // libpcap on Linux may wait for traffic past its read timeout, so the
  // connection keeps sending until the capture thread has seen the flag.
  running->store(false);
  std::atomic<bool> joined{false};
  std::thread poke([&] {
    while (!joined.load()) {
      conn.send_from_server({0x00});
      conn.drain_client();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  capture.join();  // its sender goes with it, which closes the channel
  joined.store(true);
  poke.join();
  dispatch.join();
}

// The library's read timeout is not kept on an idle device: a thread that only
// read waited there for good. In a network namespace of its own the loopback
// device carries nothing at all.
TEST(LiveCapture, ACaptureThreadOnAQuietDeviceEndsWhenAsked) {
  auto api = load_wpcap();
  if (!api) GTEST_SKIP() << "libpcap could not be loaded: " << api.error();
  if (!is_process_elevated()) GTEST_SKIP() << "live capture needs root or CAP_NET_RAW; this process has neither";
  auto shared_api = std::make_shared<const PcapApi>(std::move(*api));
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto channel = PacketChannel::make();
  logging::LogCapture log;
  std::promise<std::string> opened;  // empty once the capture thread runs, else why it cannot
  std::promise<void> ended;
  auto opened_answer = opened.get_future();
  auto ended_answer = ended.get_future();
  // Detached: were the fault back, the thread would wait in the library past the test.
  std::thread([shared_api, running, sender = channel.sender, opened = std::move(opened),
               ended = std::move(ended)]() mutable {
    if (unshare(CLONE_NEWNET) != 0) {
      opened.set_value(std::string("no network namespace: ") + std::strerror(errno));
      return;
    }
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    up.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    Socket control(socket(AF_INET, SOCK_DGRAM, 0));
    if (ioctl(control.fd, SIOCSIFFLAGS, &up) != 0) {
      opened.set_value(std::string("lo stays down: ") + std::strerror(errno));
      return;
    }
    opened.set_value("");
    capture_thread(CaptureThreadContext{"lo", "quiet lo", shared_api, running, std::move(sender)});
    ended.set_value();
  }).detach();
  channel.sender = PacketSender();
  const std::string why = opened_answer.get();
  if (!why.empty()) GTEST_SKIP() << why;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // reading by now
  running->store(false);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(ended_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the capture thread still waits for a packet";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_TRUE(log.contains(logging::Level::Info, "Capture active on quiet lo (link type 1)"));
  EXPECT_FALSE(channel.receiver.try_recv());
}

}  // namespace
