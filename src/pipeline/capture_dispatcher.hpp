#pragma once
// The one consumer of the capture channel. Segment by segment it decides what is
// game traffic: nothing while capture is suspended or no game window exists;
// before the combat port is locked the connections whose payloads carry the
// game's marker bytes (each of their payloads from then on); after it, the locked
// connection (both directions to the ping tracker, server-to-client to the
// decoder) and the same client's other connections to that server port. Others
// are candidates: beside a locked connection that yields none of the game's
// messages, one whose bytes read as the game's frames takes the lock with what it
// kept meanwhile; a locked connection that closes gives the lock up at once. A
// connection is its two addresses and two ports. TLS connections are left out.
// Payloads are appended to their connection's stream in sequence order, without
// the bytes seen before; after bytes that never came, the stream restarts at the
// next frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/system_clock.hpp"
#include "base/types.hpp"
#include "combat/ping_tracker.hpp"
#include "pipeline/candidate_gates.hpp"
#include "pipeline/capture_drops.hpp"
#include "pipeline/combat_lock.hpp"
#include "pipeline/combat_port_detector.hpp"
#include "pipeline/connection_key.hpp"
#include "pipeline/frame_probe.hpp"
#include "pipeline/kept_bytes.hpp"
#include "pipeline/game_window.hpp"
#include "pipeline/locked_port_filter.hpp"
#include "pipeline/packet_channel.hpp"
#include "pipeline/stream_sequence.hpp"

namespace quorrix {

// One connection's stream decoder: its accumulated bytes and decoder state.
class ConnectionStream {
 public:
  virtual ~ConnectionStream() = default;
  // Appends the payload and decodes what it can; true when anything was consumed.
  // `capture_ms` is when capture saw the bytes (a held segment's own time).
  virtual bool feed(std::span<const std::uint8_t> payload, std::uint64_t capture_ms) = 0;
  // Drops the bytes held for an incomplete frame: what would complete it never came.
  virtual void restart() = 0;
  // Reading frames from a confirmed start: what it consumes now is the game's frames.
  virtual bool reading_frames() const { return true; }
  // How many of the game's messages other than keep-alives it has read.
  virtual std::uint64_t message_frames() const { return 0; }
};
using ConnectionStreamFactory = std::function<std::unique_ptr<ConnectionStream>()>;

struct DeviceCounter {
  std::uint64_t packets = 0;
  std::uint64_t marker_packets = 0;
};
// Keyed by device name; insertion order is kept for the status line's stable sort.
using DeviceCounters = std::vector<std::pair<std::string, DeviceCounter>>;

void count_device_packet(DeviceCounters& counters, const CapturedPacket& packet);
std::string capture_status_report(const DeviceCounters& counters, std::uint64_t ignored, bool window_known,
                                  const std::vector<std::string>& look_alikes);

// What the loop works with: the shared objects and its outward calls.
struct CaptureDispatcher {
  std::shared_ptr<CombatPortDetector> port_detector;
  std::shared_ptr<PingTracker> ping_tracker;
  std::shared_ptr<std::atomic<bool>> capture_suspended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WindowLister> windows;
  ConnectionStreamFactory make_stream;
  // Defaults: the raw packet log and the process's evidence ring.
  std::function<void(const CapturedPacket&)> log_raw_packet;
  std::function<void(const CapturedPacket&)> push_client_packet;
  MsClock clock = system_time_ms;
  // When given, the loop also ends once this is cleared (capture switched off at
  // exit): a capture thread on a quiet device can wait in the library for a packet
  // long after that, holding its sender.
  std::shared_ptr<const std::atomic<bool>> capture_running = {};
};

inline constexpr std::int64_t kWindowCheckWhileMissingMs = 10'000;
inline constexpr std::int64_t kWindowCheckWhileKnownMs = 60'000;
inline constexpr std::int64_t kStatusIntervalMs = 30'000;
// Connection state is bounded: each stream holds a 64 KiB buffer, and a flood of
// short connections (or one port scanned) would otherwise keep one per port pair.
// A connection silent this long is gone; past the cap the one heard from longest
// ago goes first, those that never yielded decoded data before those that did.
inline constexpr std::int64_t kConnectionSilenceMs = 300'000;
inline constexpr std::size_t kMaxConnections = 256;
// A connection is forgotten when it closes (FIN or RST), once the bytes before
// the close have come; bytes still missing then may come late, within this.
inline constexpr std::int64_t kCloseGraceMs = 1'000;
// A close or a segment counts only this near the stream's own position: a sender
// cannot have more than a receive window's bytes in flight.
inline constexpr std::uint32_t kSequenceWindow = 256u << 10;
// How long the loop waits for a record before it runs its timers without one:
// capture threads drop unrelated traffic after the lock, so records may pause.
inline constexpr std::chrono::milliseconds kIdleCheck{1000};

// The loop's state; `handle` runs the gates for one record.
class CaptureDispatchLoop {
 public:
  explicit CaptureDispatchLoop(CaptureDispatcher dispatcher);
  void handle(const CapturedPacket& packet);
  // What handle does for a record that is dropped after the lock: the window
  // check and the stall release, as time goes by; and the segments that waited
  // long enough behind a hole go to their streams.
  void idle();
  // At the end of a capture file nothing more comes: what waits behind a hole
  // goes on, as idle passes it once its wait is over.
  void finish();
  // When idle has held segments to pass on; absent while none wait on time.
  std::optional<std::int64_t> next_due_ms() const;

  std::size_t connection_count() const { return connections_.size(); }
  std::size_t remembered_connection_count() const {
    return connections_.size() + lock_.remembered() + gates_.remembered();
  }
  bool has_connection(ConnectionKey key) const { return connections_.contains(key); }
  // The connection the lock belongs to, once the loop has seen it.
  std::optional<ConnectionKey> locked_connection() const { return lock_.connection(); }
  std::size_t kept_bytes() const { return kept_.bytes(); }
  std::size_t watched_count() const { return lock_.watched_count(); }
  bool window_known() const { return window_known_; }
  std::uint64_t ignored_packets() const { return ignored_packets_; }
  const DeviceCounters& device_counters() const { return device_counters_; }

 private:
  enum class WindowLogged { None, Found, NotFound };
  struct Direction {
    StreamSequence sequence;
    // A segment of this direction without its payload, kept when one is held:
    // what idle passes on is logged as that sender's.
    CapturedPacket header;
    FrameProbe probe;
    // The sequence number after the sender's latest segment, ordered or not.
    std::optional<std::uint32_t> last_end;
  };
  // What a connection's pieces are for: its stream, and before the lock its
  // test for the game's frames; beside a locked port in doubt, only the test.
  enum class Use { Decode, DecodeAndProbe, Probe };
  struct Connection {
    std::unique_ptr<ConnectionStream> stream;
    Direction from_lo, from_hi;  // each direction numbers its bytes on its own
    std::int64_t last_ms = 0;    // the loop's clock at its last accepted payload
    bool yielded = false;        // its stream has consumed anything
    bool refusal_said = false;
    bool marked = false;  // has carried the game's marker bytes
    std::uint64_t message_frames = 0;  // its stream's count when last looked at
    bool confirmed() const { return from_lo.probe.confirmed() || from_hi.probe.confirmed(); }
    bool messages() const { return from_lo.probe.messages() || from_hi.probe.messages(); }
    // A FIN or RST came: from which side, the sequence number after its bytes, and when (the loop's clock).
    struct Closing {
      bool from_lo = false;
      std::uint32_t end_seq = 0;
      std::int64_t since_ms = 0;
    };
    std::optional<Closing> closing;
  };

  // The steps every record and every idle wake-up take first; false while
  // capture is suspended.
  bool pass_time(std::int64_t now, const CapturedPacket* packet);
  void check_window(std::int64_t now);
  void count_for_status(const CapturedPacket& packet);
  void write_status(std::int64_t now);
  void forget_lock();
  // A lock in doubt yields again: the candidates beside it go, but those watched.
  void forget_candidates();
  // A connection's stream consumed bytes (`fed`): the lock lives on.
  void note_fed(ConnectionKey key, Connection& connection, bool fed);
  Connection& connection_for(ConnectionKey key, std::int64_t now);
  void forget_connection(ConnectionKey key);
  // The payload of a segment through the gates to its connection's stream.
  void take_payload(const CapturedPacket& packet);
  // A FIN or RST: the connection is forgotten once nothing before it is missing.
  void note_close(const CapturedPacket& packet);
  // A SYN: a connection the locked client opens beside the lock is watched.
  void note_open(const CapturedPacket& packet);
  // Forgets the watched connections whose watch is over beside a lock not in doubt.
  void follow_watch(std::int64_t now);
  // Forgets a closing connection whose last bytes came, or whose grace is over
  // (what it held goes on first); true when it is forgotten.
  bool settle_close(ConnectionKey key, std::int64_t now);
  // A closed connection, its TLS test included: the same ports next time are a new connection.
  void forget_closed(ConnectionKey key);
  // What a candidate kept goes to its stream (it now decodes): what `sender` sent, else both directions'.
  bool deliver_kept(ConnectionKey key, Connection& connection, std::optional<std::uint16_t> sender = std::nullopt);
  // The locked connection closed, or gave way: the lock goes with the reason said.
  void release_lock(std::string_view why);
  // Whether a candidate's segment moves the lock, or takes it; a refusal said once.
  // True when it moved the lock: the segment's road ends there.
  bool consider_lock(const CapturedPacket& packet, ConnectionKey key, Connection& connection);
  void forget_connections_but(std::optional<ConnectionKey> kept);
  void forget_silent_connections(std::int64_t now);
  // Passes on what waited behind a hole long enough by `due_by_ms`; without it, all.
  void release_held(std::optional<std::int64_t> due_by_ms);
  void release_held(ConnectionKey key, Connection& connection, std::optional<std::int64_t> due_by_ms);
  // A segment to the server tells how far the client has the server's stream.
  void note_acknowledgement(const CapturedPacket& to_server);
  // Feeds a direction's pieces to the connection's stream, each logged as a
  // segment of `header` at its own time, as `use` says; true when the stream
  // consumed bytes.
  bool deliver(Connection& connection, const CapturedPacket& header, std::vector<SequencePiece>& pieces, Use use);
  // The pieces alone, without what the connection kept: delivering kept bytes
  // must not take (and drop) the other direction's kept bytes on its way.
  bool feed_pieces(Connection& connection, const CapturedPacket& header, std::vector<SequencePiece>& pieces, Use use);
  // What the connection's pieces are for, the port locked or not.
  Use use_of(ConnectionKey key, bool locked) const;

  CaptureDispatcher d_;
  LockedPortFilter locked_filter_;
  std::unordered_map<ConnectionKey, Connection, ConnectionKeyHash> connections_;
  CombatLock lock_;
  CandidateGates gates_;
  DeviceCounters device_counters_;
  std::uint64_t ignored_packets_ = 0;
  std::int64_t last_status_ms_ = 0;
  std::int64_t last_window_check_ms_ = 0;
  std::int64_t last_sweep_ms_ = 0;
  bool window_known_ = false;
  WindowLogged window_logged_ = WindowLogged::None;
  KeptBytes kept_;  // the candidates' bytes beside a locked connection in doubt
};

// Takes records until every sender is gone or capture is switched off.
void capture_dispatch_loop(CaptureDispatcher dispatcher, PacketReceiver receiver);
// The loop on a thread of its own: its work blocks (window look-ups, file writes, decoding).
std::thread start_capture_dispatch_thread(CaptureDispatcher dispatcher, PacketReceiver receiver);

}  // namespace quorrix
