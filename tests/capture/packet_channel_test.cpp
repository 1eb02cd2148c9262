#include "pipeline/packet_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
