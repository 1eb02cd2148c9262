/*
 * Passes captured packets from many senders to one receiver through a shared state guarded by one
 * mutex. Sending files a packet under its connection's key and may evict another; receiving takes
 * from the connection at the head of the turn list and puts that connection at the back if it has
 * more. The sender count and the receiver flag tell either end that the other is gone, so copies,
 * moves and destruction must keep them exact.
 */
#include "pipeline/packet_channel.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorrix {
namespace detail {
namespace {

// A connection seen by one device, either way: a hash of its device, both
// addresses and both ports. Two connections that share a hash share a turn.
std::uint64_t connection_of(const CapturedPacket& p) {
  const std::hash<std::string_view> text;
  auto view = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
  std::uint64_t a = text(view(p.src_ip)) * 65'599 + p.src_port;
  std::uint64_t b = text(view(p.dst_ip)) * 65'599 + p.dst_port;
  // Ordering the two ends gives both directions of a connection the same key.
  if (a > b) std::swap(a, b);
  return (a * 0x9E37'79B9'7F4A'7C15ULL ^ b) * 0xBF58'476D'1CE4'E5B9ULL ^ text(view(p.device));
}

// Connections whose records all went are kept for their next ones up to this many.
constexpr std::size_t kIdleConnectionsKept = 64;

}  // namespace

// Holds the queues and the bookkeeping, with no locking of its own: callers hold the mutex around
// its methods. A connection is listed in turns exactly once while it has waiting records, and size
// is the sum of the queue lengths.
struct PacketChannelState {
  explicit PacketChannelState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable ready;
  std::unordered_map<std::uint64_t, std::deque<CapturedPacket>> waiting;  // per connection, oldest first
  std::deque<std::uint64_t> turns;  // the connections with waiting records, the next one to be taken first
  std::size_t size = 0;
  std::vector<std::pair<std::string, std::uint64_t>> dropped;  // per device
  std::size_t senders = 0;
  bool receiver_alive = true;

  void count_drop(const CapturedPacket& p) {
    const std::string_view device = p.device ? std::string_view(*p.device) : std::string_view();
    auto it = std::find_if(dropped.begin(), dropped.end(), [&](const auto& e) { return e.first == device; });
    if (it == dropped.end()) it = dropped.insert(dropped.end(), {std::string(device), 0});
    ++it->second;
  }

  // False when the offered record is the one dropped.
  bool offer(CapturedPacket&& packet) {
    const std::uint64_t key = connection_of(packet);
    // This creates an empty queue for a new connection. The reference survives the erasing of
    // other entries below.
    std::deque<CapturedPacket>& own = waiting[key];
    if (size >= capacity) {
      // A connection that holds at least its share of the channel loses its own
      // record; otherwise the one that holds the most loses its newest.
      if (capacity == 0 || own.size() * turns.size() >= size) {
        // Share means the average over connections with waiting records. At 4096 records and two
        // connections, a sender holding 3000 loses its own (6000 >= 4096), while one holding 100
        // makes the other give way (200 < 4096).
        count_drop(packet);
        if (own.empty()) waiting.erase(key);
        return false;
      }
      // The offering connection is below the average here, so the largest queue is another one and
      // `own` stays valid.
      auto most = std::max_element(waiting.begin(), waiting.end(),
                                   [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
      count_drop(most->second.back());
      most->second.pop_back();
      --size;
      if (most->second.empty()) {
        // The victim can run empty when the queues hold one record apiece; its turn must go too,
        // or take() would look for a record that is not there.
        turns.erase(std::find(turns.begin(), turns.end(), most->first));
        waiting.erase(most);
      }
    }
    if (own.empty()) turns.push_back(key);
    own.push_back(std::move(packet));
    ++size;
    return true;
  }

  // Needs a waiting record, so callers check size first. With A holding three records and B one,
  // the order is A, B, A, A.
  CapturedPacket take() {
    const std::uint64_t key = turns.front();
    turns.pop_front();
    auto it = waiting.find(key);
    CapturedPacket packet = std::move(it->second.front());
    it->second.pop_front();
    --size;
    if (!it->second.empty()) {
      turns.push_back(key);
    } else if (waiting.size() > kIdleConnectionsKept) {
      waiting.erase(it);
    }
    return packet;
  }

  // The drop counts stay, so senders can still read them after the receiver has closed.
  void clear() {
    waiting.clear();
    turns.clear();
    size = 0;
  }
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
  // The copy registers itself as a sender, then gives its state away; its destructor finds null
  // and leaves the count alone.
  PacketSender copy(other);
  release();
  state_ = std::move(copy.state_);
  return *this;
}

PacketSender& PacketSender::operator=(PacketSender&& other) noexcept {
  // Without this check, release() would let go of the very state about to be moved.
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
  // Reset last, since this may be the final reference to the condition variable just notified.
  state_.reset();
}

bool PacketSender::try_send(CapturedPacket packet) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) {
      state_->count_drop(packet);
      return false;
    }
    // Success means the record was queued; a later offer may still evict it, or the receiver may
    // close first.
    if (!state_->offer(std::move(packet))) return false;
  }
  // Notified after unlocking, so the woken receiver need not wait for this thread's lock.
  state_->ready.notify_one();
  return true;
}

std::uint64_t PacketSender::dropped(std::string_view device) const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  auto it = std::find_if(state_->dropped.begin(), state_->dropped.end(),
                         [&](const auto& e) { return e.first == device; });
  return it == state_->dropped.end() ? 0 : it->second;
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
  // The state is not reset here because the guard still has to unlock the mutex inside it.
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->clear();
}

std::optional<CapturedPacket> PacketReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  // Waiting records satisfy this even after the last sender has gone, so they are handed out
  // before the end is reported.
  state_->ready.wait(lock, [&] { return state_->size != 0 || state_->senders == 0; });
  if (state_->size == 0) return std::nullopt;
  return state_->take();
}

PacketReceiver::Wait PacketReceiver::recv_for(std::chrono::milliseconds timeout, CapturedPacket& out) {
  if (!state_) return Wait::Closed;
  std::unique_lock lock(state_->mutex);
  // A closed channel ends the wait early. On Timeout and Closed, `out` is left untouched.
  if (!state_->ready.wait_for(lock, timeout, [&] { return state_->size != 0 || state_->senders == 0; }))
    return Wait::Timeout;
  if (state_->size == 0) return Wait::Closed;
  out = state_->take();
  return Wait::Packet;
}

std::optional<CapturedPacket> PacketReceiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  // None here may mean empty for now or closed; recv_for tells the two apart.
  if (state_->size == 0) return std::nullopt;
  return state_->take();
}

std::size_t PacketReceiver::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->size;
}

PacketChannel PacketChannel::make(std::size_t capacity) {
  auto state = std::make_shared<detail::PacketChannelState>(capacity);
  // Building the sender raises the count to one, so a receiver does not take the new channel for
  // closed. With a capacity of 0, offered records are dropped.
  return PacketChannel{PacketSender(state), PacketReceiver(state)};
}

}  // namespace quorrix
