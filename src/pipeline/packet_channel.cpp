#include "pipeline/packet_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorrix {
namespace detail {
struct PacketChannelState {
  explicit PacketChannelState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CapturedPacket> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

PacketSender::PacketSender(std::shared_ptr<detail::PacketChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

PacketSender::PacketSender(const PacketSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

PacketSender& PacketSender::operator=(const PacketSender& other) {
  if (this == &other) return *this;
  PacketSender copy(other);
  release();
  state_ = std::move(copy.state_);
  return *this;
}

PacketSender& PacketSender::operator=(PacketSender&& other) noexcept {
  if (this == &other) return *this;
  release();
  state_ = std::move(other.state_);
  return *this;
}

PacketSender::~PacketSender() { release(); }

void PacketSender::release() {
  if (!state_) return;
  bool closed = false;
  {
    std::lock_guard lock(state_->mutex);
    closed = --state_->senders == 0;
  }
  if (closed) state_->ready.notify_all();
  state_.reset();
}

bool PacketSender::try_send(CapturedPacket packet) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->queue.size() >= state_->capacity) return false;
    state_->queue.push_back(std::move(packet));
  }
  state_->ready.notify_one();
  return true;
}

PacketReceiver::PacketReceiver(std::shared_ptr<detail::PacketChannelState> state) : state_(std::move(state)) {}

PacketReceiver& PacketReceiver::operator=(PacketReceiver&& other) noexcept {
  if (this == &other) return *this;
  close();
  state_ = std::move(other.state_);
  return *this;
}

PacketReceiver::~PacketReceiver() { close(); }

void PacketReceiver::close() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->queue.clear();
}

std::optional<CapturedPacket> PacketReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  CapturedPacket packet = std::move(state_->queue.front());
  state_->queue.pop_front();
  return packet;
}

PacketReceiver::Wait PacketReceiver::recv_for(std::chrono::milliseconds timeout, CapturedPacket& out) {
  if (!state_) return Wait::Closed;
  std::unique_lock lock(state_->mutex);
  if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; }))
    return Wait::Timeout;
  if (state_->queue.empty()) return Wait::Closed;
  out = std::move(state_->queue.front());
  state_->queue.pop_front();
  return Wait::Packet;
}

std::optional<CapturedPacket> PacketReceiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  CapturedPacket packet = std::move(state_->queue.front());
  state_->queue.pop_front();
  return packet;
}

std::size_t PacketReceiver::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

PacketChannel PacketChannel::make(std::size_t capacity) {
  auto state = std::make_shared<detail::PacketChannelState>(capacity);
  return PacketChannel{PacketSender(state), PacketReceiver(state)};
}

}  // namespace quorrix
