#include "pipeline/packet_channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quorrix;

namespace {

CapturedPacket numbered(std::uint8_t n) {
  CapturedPacket p;
  p.payload = {n};
  return p;
}

TEST(PacketChannel, BoundedTrySendAndCloseWhenTheLastSenderGoes) {
  auto ch = PacketChannel::make(2);
  PacketSender second = ch.sender;
  EXPECT_TRUE(ch.sender.try_send(numbered(1)));
  EXPECT_TRUE(second.try_send(numbered(2)));
  EXPECT_FALSE(second.try_send(numbered(3)));  // full: dropped
  EXPECT_EQ(ch.receiver.recv()->payload[0], 1);
  EXPECT_TRUE(second.try_send(numbered(4)));
  ch.sender = PacketSender();
  std::thread([s = std::move(second)]() mutable { s = PacketSender(); }).join();
  EXPECT_EQ(ch.receiver.recv()->payload[0], 2);
  EXPECT_EQ(ch.receiver.recv()->payload[0], 4);
  EXPECT_FALSE(ch.receiver.recv());  // closed and drained
}

// The dispatch loop's bounded wait: a packet when one is there, a time-out when
// none comes, closed once the last sender is gone and the queue is drained.
TEST(PacketChannel, ABoundedWaitTellsAPacketFromATimeOutAndAClose) {
  using Wait = PacketReceiver::Wait;
  auto ch = PacketChannel::make(4);
  CapturedPacket out;
  EXPECT_EQ(ch.receiver.recv_for(std::chrono::milliseconds(20), out), Wait::Timeout);
  ASSERT_TRUE(ch.sender.try_send(numbered(7)));
  ASSERT_EQ(ch.receiver.recv_for(std::chrono::milliseconds(20), out), Wait::Packet);
  EXPECT_EQ(out.payload, std::vector<std::uint8_t>{7});
  ASSERT_TRUE(ch.sender.try_send(numbered(8)));
  ch.sender = PacketSender();
  ASSERT_EQ(ch.receiver.recv_for(std::chrono::milliseconds(20), out), Wait::Packet) << "drained before it closes";
  EXPECT_EQ(out.payload, std::vector<std::uint8_t>{8});
  EXPECT_EQ(ch.receiver.recv_for(std::chrono::milliseconds(20), out), Wait::Closed);
}

TEST(PacketChannel, SendingToAGoneReceiverDrops) {
  auto ch = PacketChannel::make(4);
  PacketSender sender = ch.sender;
  { PacketReceiver gone = std::move(ch.receiver); }
  EXPECT_FALSE(sender.try_send(numbered(1)));
}

TEST(PacketChannel, ManyProducersOneConsumer) {
  auto ch = PacketChannel::make(kCaptureChannelCapacity);
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([s = ch.sender] {
      for (int i = 0; i < 500; ++i) s.try_send(numbered(static_cast<std::uint8_t>(i)));
    });
  }
  ch.sender = PacketSender();
  int received = 0;
  while (ch.receiver.recv()) ++received;
  for (auto& p : producers) p.join();
  EXPECT_EQ(received, 2000);
}

// One segment of a connection between the game's server (port 7777 or another)
// and a client port; `n` numbers it within its connection.
CapturedPacket segment(std::uint16_t client_port, std::uint16_t n, std::string device = "eth0",
                       bool from_server = true, std::uint16_t server_port = 7777) {
  CapturedPacket p;
  p.device = std::move(device);
  p.src_ip = from_server ? "10.0.0.2" : "10.0.0.1";
  p.dst_ip = from_server ? "10.0.0.1" : "10.0.0.2";
  p.src_port = from_server ? server_port : client_port;
  p.dst_port = from_server ? client_port : server_port;
  p.payload = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  return p;
}

std::uint16_t number_of(const CapturedPacket& p) { return static_cast<std::uint16_t>(p.payload[0] | p.payload[1] << 8); }
std::uint16_t client_port_of(const CapturedPacket& p) { return p.src_port == 7777 ? p.dst_port : p.src_port; }

// A flood of segments on other connections keeps the channel full; the game's
// segments, offered one by one while the loop takes a round of records over the
// waiting connections and the flood fills up again, are all kept, in their
// order, each in the round after it came.
TEST(PacketChannel, AFloodOnOtherConnectionsNeitherCrowdsOutNorDelaysTheGame) {
  struct Case {
    const char* name;
    int flood_connections;
    std::string game_device;  // the flood is on eth0
  };
  const Case cases[] = {
      {"one connection floods", 1, "eth0"},
      {"a few connections flood", 4, "eth0"},
      {"many connections flood", 2'000, "eth0"},
      {"the flood on another device", 4, "wlan0"},
  };
  constexpr std::uint16_t kGamePort = 50'000;
  constexpr int kGameSegments = 12;
  for (const Case& c : cases) {
    auto ch = PacketChannel::make(kCaptureChannelCapacity);
    std::uint64_t offered = 0, received = 0;
    auto flood = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, ++offered) {
        const auto port = static_cast<std::uint16_t>(20'000 + offered % c.flood_connections);
        ch.sender.try_send(segment(port, static_cast<std::uint16_t>(offered), "eth0", true, 8888));
      }
    };
    flood(2 * kCaptureChannelCapacity);
    ASSERT_EQ(ch.receiver.size(), kCaptureChannelCapacity) << c.name;
    const std::size_t round = static_cast<std::size_t>(c.flood_connections) + 1;
    std::vector<std::uint16_t> game;
    for (int i = 0; i < kGameSegments; ++i) {
      EXPECT_TRUE(ch.sender.try_send(segment(kGamePort, static_cast<std::uint16_t>(i), c.game_device))) << c.name;
      ++offered;
      const std::size_t before = game.size();
      for (std::size_t k = 0; k < round; ++k) {
        auto p = ch.receiver.try_recv();
        if (!p) break;
        ++received;
        if (client_port_of(*p) == kGamePort) game.push_back(number_of(*p));
      }
      EXPECT_EQ(game.size(), before + 1) << c.name << ": game segment " << i << " not in the round after it came";
      flood(round);
    }
    std::vector<std::uint16_t> want(kGameSegments);
    for (int i = 0; i < kGameSegments; ++i) want[i] = static_cast<std::uint16_t>(i);
    EXPECT_EQ(game, want) << c.name;
    // Every drop counts for the device of the record dropped.
    EXPECT_EQ(ch.sender.dropped("eth0") + ch.sender.dropped("wlan0"), offered - received - ch.receiver.size())
        << c.name;
    EXPECT_EQ(ch.sender.dropped("wlan0"), 0u) << c.name;
  }
}

// Both directions of a connection keep their order among each other; the
// connections take turns.
TEST(PacketChannel, ConnectionsTakeTurnsAndEachKeepsItsOrder) {
  auto ch = PacketChannel::make(64);
  std::vector<CapturedPacket> offered;
  for (std::uint16_t n = 0; n < 6; ++n) offered.push_back(segment(40'000, n, "eth0", n % 2 == 0));
  for (std::uint16_t n = 0; n < 3; ++n) offered.push_back(segment(40'001, n));
  for (auto& p : offered) ASSERT_TRUE(ch.sender.try_send(std::move(p)));
  std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
  while (auto p = ch.receiver.try_recv()) got.emplace_back(client_port_of(*p), number_of(*p));
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> want{
      {40'000, 0}, {40'001, 0}, {40'000, 1}, {40'001, 1}, {40'000, 2}, {40'001, 2}, {40'000, 3}, {40'000, 4},
      {40'000, 5}};
  EXPECT_EQ(got, want);
}

}  // namespace
