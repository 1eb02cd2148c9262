#pragma once
// The bounded capture channel: many capture threads offer records without ever
// waiting, one consumer takes them in order. A full channel, or one whose receiver
// is gone, drops the offered record. The receiver sees the end once every sender
// has been dropped.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/types.hpp"

namespace quorrix {

inline constexpr std::size_t kCaptureChannelCapacity = 4096;

namespace detail {
struct PacketChannelState;
}

class PacketSender {
 public:
  PacketSender() = default;
  PacketSender(const PacketSender& other);
  PacketSender& operator=(const PacketSender& other);
  PacketSender(PacketSender&& other) noexcept = default;
  PacketSender& operator=(PacketSender&& other) noexcept;
  ~PacketSender();

  // False when the record was dropped (channel full or receiver gone).
  bool try_send(CapturedPacket packet) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend struct PacketChannel;
  explicit PacketSender(std::shared_ptr<detail::PacketChannelState> state);
  void release();
  std::shared_ptr<detail::PacketChannelState> state_;
};

class PacketReceiver {
 public:
  PacketReceiver() = default;
  PacketReceiver(PacketReceiver&&) noexcept = default;
  PacketReceiver& operator=(PacketReceiver&&) noexcept;
  PacketReceiver(const PacketReceiver&) = delete;
  PacketReceiver& operator=(const PacketReceiver&) = delete;
  ~PacketReceiver();

  // Waits for the next record; none once the channel is closed and drained.
  std::optional<CapturedPacket> recv();
  enum class Wait { Packet, Timeout, Closed };
  // Waits at most `timeout` for the next record, which lands in `out`.
  Wait recv_for(std::chrono::milliseconds timeout, CapturedPacket& out);
  // Takes a record if one is waiting.
  std::optional<CapturedPacket> try_recv();
  std::size_t size() const;

 private:
  friend struct PacketChannel;
  explicit PacketReceiver(std::shared_ptr<detail::PacketChannelState> state);
  void close();
  std::shared_ptr<detail::PacketChannelState> state_;
};

struct PacketChannel {
  PacketSender sender;
  PacketReceiver receiver;
  static PacketChannel make(std::size_t capacity = kCaptureChannelCapacity);
};

}  // namespace quorrix
