#pragma once
// The bounded capture channel: many capture threads offer records without ever
// waiting, one consumer takes them. Records wait per connection (device, both
// addresses and ports) and the consumer takes each waiting connection's oldest in
// turn, so a connection that floods the channel delays only its own records. A
// full channel drops a record of the connection holding the most (the offered one
// when that is its own), so a quiet connection's records are not lost to a flood
// beside it. A channel whose receiver is gone drops the offered record. Each drop
// counts for the dropped record's device. The receiver sees the end once every
// sender has been dropped.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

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
  // How many records of this device the channel has dropped so far.
  std::uint64_t dropped(std::string_view device) const;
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
