// A flood of marker payloads on other connections, offered to the capture
// channel as fast as a capture thread can, beside the game's keep-alives: every
// one of the game's segments reaches the loop and its port is locked. The
// channel was full of the flood, the game's segments were dropped there, and
// its port was never locked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline/capture_dispatcher.hpp"
#include "support/live_stream.hpp"

using namespace quorrix;

namespace {

constexpr std::uint16_t kGame = 7777;
constexpr std::uint16_t kClient = 50'000;
const std::string kDevice = "Adapter for loopback traffic capture";

CapturedPacket segment(std::uint16_t src, std::uint16_t dst, std::vector<std::uint8_t> payload, std::uint32_t seq) {
  CapturedPacket p;
  p.device = kDevice;
  p.src_ip = "10.0.0.2";
  p.dst_ip = "10.0.0.1";
  p.src_port = src;
  p.dst_port = dst;
  p.seq = seq;
  p.payload = std::move(payload);
  p.timestamp_ms = static_cast<std::uint64_t>(system_time_ms());
  return p;
}

// 150 bytes that start with the marker bytes 06 00 36 and then read as no frame
// at all: the flood never passes for the game's stream.
std::vector<std::uint8_t> flood_payload() {
  std::vector<std::uint8_t> bytes(150, 0xFF);
  bytes[0] = 0x06;
  bytes[1] = 0x00;
  bytes[2] = 0x36;
  return bytes;
}

TEST(CaptureFlood, MarkerPayloadsFloodingOtherConnectionsDoNotKeepTheGamesPortFromTheLock) {
  auto channel = PacketChannel::make();
  testlive::LiveDecoder decoder;
  auto detector = std::make_shared<CombatPortDetector>();
  CaptureDispatcher d = decoder.dispatcher(detector);
  std::uint64_t game_accepted = 0;  // on the loop's thread; read after it ended
  d.log_raw_packet = [&](const CapturedPacket& p) { game_accepted += p.src_port == kGame; };
  std::thread dispatch = start_capture_dispatch_thread(std::move(d), std::move(channel.receiver));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> flooded{0};
  std::thread flood([&, sender = channel.sender] {
    std::uint32_t seq[4] = {};
    while (!stop.load()) {
      for (std::uint16_t c = 0; c < 4; ++c) {
        auto bytes = flood_payload();
        const auto size = static_cast<std::uint32_t>(bytes.size());
        sender.try_send(segment(9000 + c, 40'000 + c, std::move(bytes), seq[c]));
        seq[c] += size;
        flooded.fetch_add(1);
      }
    }
  });
  // The flood fills the channel before the game says anything.
  while (flooded.load() < 2 * kCaptureChannelCapacity) std::this_thread::yield();

  // The game's keep-alives, 50 of them at least and on until the lock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::uint32_t seq = 0;
  std::uint64_t game_sent = 0;
  while ((game_sent < 50 || !detector->locked_port()) && std::chrono::steady_clock::now() < give_up) {
    const auto marker = testlive::marker_frame();
    channel.sender.try_send(segment(kGame, kClient, marker, seq));
    seq += static_cast<std::uint32_t>(marker.size());
    ++game_sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop.store(true);
  flood.join();
  EXPECT_EQ(detector->locked_port(), kGame) << flooded.load() << " flood segments offered";
  channel.sender = PacketSender();
  dispatch.join();  // after what waits in the channel
  EXPECT_EQ(game_accepted, game_sent) << "of the game's segments, " << game_sent - game_accepted
                                      << " were lost beside " << flooded.load() << " flood segments";
}

}  // namespace
