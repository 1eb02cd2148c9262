#include "pipeline/capture_dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/byte_reader.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/packet_log.hpp"
#include "decode/framing.hpp"
#include "pipeline/device_text.hpp"
#include "pipeline/evidence_ring.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::combat::capture_dispatcher";
constexpr std::size_t kStatusDevices = 8;
constexpr std::int64_t kSweepIntervalMs = 1'000;

}  // namespace

void count_device_packet(DeviceCounters& counters, const CapturedPacket& packet) {
  static const std::string kNoDevice = "?";
  const std::string& name = packet.device ? *packet.device : kNoDevice;
  auto it = std::find_if(counters.begin(), counters.end(), [&](const auto& e) { return e.first == name; });
  if (it == counters.end()) it = counters.insert(counters.end(), {name, DeviceCounter{}});
  it->second.packets += 1;
  if (packet.payload.size() >= 3 && has_game_marker(packet.payload)) it->second.marker_packets += 1;
}

std::string capture_status_report(const DeviceCounters& counters, std::uint64_t ignored, bool window_known,
                                  const std::vector<std::string>& look_alikes) {
  std::string out = fmt::format("Not locked yet (last {} s): AION2 window {}", kStatusIntervalMs / 1000,
                                window_known ? "found" : "NOT found");
  if (ignored != 0) out += fmt::format(", {} packets ignored for that", ignored);
  if (!window_known) {
    if (look_alikes.empty()) out += " (no window or program mentions \"aion\")";
    else out += fmt::format(" (look-alikes: {})", fmt::join(look_alikes, " | "));
  }
  DeviceCounters sorted = counters;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second.packets > b.second.packets; });
  if (sorted.size() > kStatusDevices) sorted.resize(kStatusDevices);
  for (const auto& [name, c] : sorted) {
    out += fmt::format("; {}: {} packets, {} with game markers", name, c.packets, c.marker_packets);
  }
  return out;
}

CaptureDispatchLoop::CaptureDispatchLoop(CaptureDispatcher dispatcher)
    : d_(std::move(dispatcher)), locked_filter_(d_.port_detector), lock_(d_.port_detector, d_.ping_tracker) {
  if (!d_.log_raw_packet) d_.log_raw_packet = [](const CapturedPacket& p) { logging::log_raw_packet(p); };
  if (!d_.push_client_packet) d_.push_client_packet = [](const CapturedPacket& p) { quorrix::push_client_packet(p); };
  if (!d_.windows) d_.windows = std::make_shared<FakeWindowLister>();
  last_status_ms_ = d_.clock();
}

void CaptureDispatchLoop::forget_lock() {
  lock_.forget();
  forget_connections_but(std::nullopt);
}

void CaptureDispatchLoop::forget_connections_but(std::optional<ConnectionKey> kept) {
  std::vector<ConnectionKey> keys;
  for (const auto& entry : connections_)
    if (entry.first != kept) keys.push_back(entry.first);
  for (const ConnectionKey& key : keys) forget_connection(key);
}

void CaptureDispatchLoop::check_window(std::int64_t now) {
  const std::int64_t interval = window_known_ ? kWindowCheckWhileKnownMs : kWindowCheckWhileMissingMs;
  if (now - last_window_check_ms_ < interval) return;
  last_window_check_ms_ = now;
  const std::optional<std::string> title = find_game_window(*d_.windows);
  const WindowLogged state = title ? WindowLogged::Found : WindowLogged::NotFound;
  if (state != window_logged_) {
    if (title) {
      logging::info(kTarget, "AION2 window found: {}", log_quoted(*title));
    } else {
      logging::info(kTarget,
                    "No AION2 window found (looking for a title starting with \"AION2\", or a window owned by "
                    "AION2.exe); packets are ignored until there is one");
    }
    window_logged_ = state;
  }
  if (!title && window_known_) forget_lock();
  window_known_ = title.has_value();
}

void CaptureDispatchLoop::count_for_status(const CapturedPacket& packet) {
  count_device_packet(device_counters_, packet);
  if (!window_known_) ++ignored_packets_;
}

void CaptureDispatchLoop::write_status(std::int64_t now) {
  if (now - last_status_ms_ < kStatusIntervalMs) return;
  // What the capture threads left out as no candidate counts as well.
  for (const auto& [name, skipped] : take_skipped_packets()) {
    // A structured binding is not captured by a lambda under clang 14 (the fuzz build).
    auto it = std::find_if(device_counters_.begin(), device_counters_.end(),
                           [&name = name](const auto& e) { return e.first == name; });
    if (it == device_counters_.end()) it = device_counters_.insert(device_counters_.end(), {name, DeviceCounter{}});
    it->second.packets += skipped.packets;
    it->second.marker_packets += skipped.marker_packets;
    if (!window_known_) ignored_packets_ += skipped.packets;
  }
  // The look-alike list enumerates windows: built only when the line is written.
  if (logging::enabled(logging::Level::Info, kTarget)) {
    std::vector<std::string> look_alikes;
    if (!window_known_) look_alikes = look_alike_windows(*d_.windows);
    logging::info(kTarget, "{}", capture_status_report(device_counters_, ignored_packets_, window_known_, look_alikes));
  }
  device_counters_.clear();
  ignored_packets_ = 0;
  last_status_ms_ = now;
}

CaptureDispatchLoop::Connection& CaptureDispatchLoop::connection_for(ConnectionKey key, std::int64_t now) {
  auto it = connections_.find(key);
  if (it == connections_.end()) {
    if (connections_.size() >= kMaxConnections) {
      const auto oldest = std::min_element(connections_.begin(), connections_.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second.yielded, a.second.last_ms) < std::pair(b.second.yielded, b.second.last_ms);
      });
      forget_connection(oldest->first);
    }
    it = connections_.try_emplace(key).first;
    it->second.stream = d_.make_stream();
  }
  it->second.last_ms = now;
  return it->second;
}

bool CaptureDispatchLoop::deliver_kept(ConnectionKey key, Connection& connection,
                                       std::optional<std::uint16_t> sender) {
  bool fed = false;
  for (const bool from_lo : {true, false}) {
    std::vector<SequencePiece> kept = kept_.take(key, from_lo);
    if (kept.empty()) continue;
    const Direction& direction = from_lo ? connection.from_lo : connection.from_hi;
    if (sender && direction.header.src_port != *sender) continue;
    // Its first bytes restart nothing: the stream finds its frames on its own.
    kept.front().gap = false;
    fed = feed_pieces(connection, direction.header, kept, Use::Decode) || fed;
  }
  return fed;
}

void CaptureDispatchLoop::forget_connection(ConnectionKey key) {
  kept_.forget(key);
  connections_.erase(key);
  lock_.forget(key);
}

void CaptureDispatchLoop::forget_silent_connections(std::int64_t now) {
  if (now - last_sweep_ms_ < kSweepIntervalMs) return;
  last_sweep_ms_ = now;
  std::vector<ConnectionKey> closing;
  for (auto it = connections_.begin(); it != connections_.end();) {
    const ConnectionKey key = it->first;
    const bool silent = now - it->second.last_ms >= kConnectionSilenceMs;
    if (it->second.closing) closing.push_back(key);
    ++it;
    if (silent) forget_connection(key);
  }
  for (const ConnectionKey& key : closing) settle_close(key, now);
  gates_.bound([this](const ConnectionKey& key) { return connections_.contains(key); });
}

bool CaptureDispatchLoop::pass_time(std::int64_t now, const CapturedPacket* packet) {
  check_window(now);
  forget_silent_connections(now);
  // Locked or not: a drop after the lock is one in the fight.
  say_capture_drops(now);

  CombatPortDetector& detector = *d_.port_detector;
  const bool locked = detector.lock_word() != 0;
  if (locked) {
    last_status_ms_ = now;
    (void)take_skipped_packets();  // counted for a status line that is not written
  } else {
    if (packet) count_for_status(*packet);
    write_status(now);
  }

  if (!window_known_) return false;

  if (lock_.stalled(now)) forget_lock();
  if (lock_.follow_proof(now)) forget_candidates();
  follow_watch(now);
  return true;
}

void CaptureDispatchLoop::forget_candidates() {
  std::vector<ConnectionKey> beside;
  for (const auto& entry : connections_)
    if (!lock_.holds(entry.first) && !lock_.watches(entry.first)) beside.push_back(entry.first);
  for (const ConnectionKey& key : beside) forget_connection(key);
}

CaptureDispatchLoop::Use CaptureDispatchLoop::use_of(ConnectionKey key, bool locked) const {
  return !locked ? Use::DecodeAndProbe : lock_.holds(key) ? Use::Decode : Use::Probe;
}

void CaptureDispatchLoop::release_lock(std::string_view why) {
  if (!lock_.release(why)) return;
  // The candidates beside it decode from now on, with what they kept.
  for (auto& [key, connection] : connections_) note_fed(key, connection, deliver_kept(key, connection));
}

void CaptureDispatchLoop::note_fed(ConnectionKey key, Connection& connection, bool fed) {
  if (!fed) return;
  const std::int64_t now = d_.clock();
  d_.port_detector->set_last_parsed_ms(now);
  if (lock_.note_fed(key, connection.stream->reading_frames(), connection.stream->message_frames(),
                     connection.message_frames, now)) {
    forget_candidates();
  }
}

void CaptureDispatchLoop::idle() {
  if (d_.capture_suspended->load()) return;
  const std::int64_t now = d_.clock();
  if (!pass_time(now, nullptr)) return;
  release_held(now);
}

void CaptureDispatchLoop::finish() {
  if (d_.capture_suspended->load() || !window_known_) return;
  release_held(std::nullopt);
}

void CaptureDispatchLoop::release_held(std::optional<std::int64_t> due_by_ms) {
  // Restoring the lock's proof forgets the connections beside it: keys first.
  std::vector<ConnectionKey> keys;
  for (const auto& entry : connections_) keys.push_back(entry.first);
  for (const ConnectionKey& key : keys) {
    const auto it = connections_.find(key);
    if (it != connections_.end()) release_held(key, it->second, due_by_ms);
  }
}

void CaptureDispatchLoop::release_held(ConnectionKey key, Connection& connection,
                                       std::optional<std::int64_t> due_by_ms) {
  const Use use = use_of(key, d_.port_detector->locked_port().has_value());
  bool fed = false;
  for (Direction* direction : {&connection.from_lo, &connection.from_hi}) {
    std::vector<SequencePiece> pieces =
        due_by_ms ? direction->sequence.release_due(*due_by_ms) : direction->sequence.release_all();
    if (!pieces.empty()) fed = deliver(connection, direction->header, pieces, use) || fed;
  }
  note_fed(key, connection, fed);
}

std::optional<std::int64_t> CaptureDispatchLoop::next_due_ms() const {
  std::optional<std::int64_t> due;
  for (const auto& [key, connection] : connections_) {
    for (const Direction* direction : {&connection.from_lo, &connection.from_hi}) {
      const auto at = direction->sequence.next_due_ms();
      if (at && (!due || *at < *due)) due = at;
    }
  }
  return due;
}

void CaptureDispatchLoop::note_acknowledgement(const CapturedPacket& to_server) {
  const ConnectionKey key = ConnectionKey::of(to_server);
  const auto it = connections_.find(key);
  if (it == connections_.end()) return;
  Connection& connection = it->second;
  const bool client_is_lo = sent_by_lo(key, to_server);
  (client_is_lo ? connection.from_lo : connection.from_hi).last_end =
      static_cast<std::uint32_t>(to_server.seq + to_server.payload.size());
  Direction& server = client_is_lo ? connection.from_hi : connection.from_lo;
  server.sequence.acknowledged(to_server.ack);
  if (!server.sequence.holding()) return;
  std::vector<SequencePiece> pieces = server.sequence.release_due(d_.clock());
  if (pieces.empty()) return;
  note_fed(key, connection, deliver(connection, server.header, pieces, Use::Decode));
  settle_close(key, d_.clock());
}

bool CaptureDispatchLoop::deliver(Connection& connection, const CapturedPacket& header,
                                  std::vector<SequencePiece>& pieces, Use use) {
  const ConnectionKey key = ConnectionKey::of(header);
  const bool from_lo = sent_by_lo(key, header);
  Direction& direction = from_lo ? connection.from_lo : connection.from_hi;
  if (use == Use::Probe) {
    for (const SequencePiece& piece : pieces) direction.probe.add(piece.bytes, piece.gap);
    kept_.keep(key, from_lo, pieces);
    return false;
  }
  // The locked connection decodes only what the server sends.
  const bool kept_fed =
      use == Use::Decode ? deliver_kept(key, connection, header.src_port) : deliver_kept(key, connection);
  return feed_pieces(connection, header, pieces, use) || kept_fed;
}

bool CaptureDispatchLoop::feed_pieces(Connection& connection, const CapturedPacket& header,
                                      std::vector<SequencePiece>& pieces, Use use) {
  Direction& direction = sent_by_lo(ConnectionKey::of(header), header) ? connection.from_lo : connection.from_hi;
  bool fed = false;
  for (SequencePiece& piece : pieces) {
    if (piece.gap) {
      logging::debug(kTarget, "Connection {} -> {}: bytes before seq {} never came, its stream restarts",
                     header.src_port, header.dst_port, piece.seq);
      connection.stream->restart();
    }
    // What is logged and kept for evidence is what the stream gets: nearly
    // always the whole packet, which then is not copied again.
    const auto at_ms = static_cast<std::uint64_t>(piece.at_ms);
    std::optional<CapturedPacket> part;
    if (piece.seq != header.seq || piece.bytes.size() != header.payload.size() || at_ms != header.timestamp_ms) {
      part.emplace();
      part->device = header.device;
      part->src_ip = header.src_ip;
      part->dst_ip = header.dst_ip;
      part->timestamp_ms = at_ms;
      part->seq = piece.seq;
      part->ack = header.ack;
      part->src_port = header.src_port;
      part->dst_port = header.dst_port;
      part->payload = std::move(piece.bytes);
    }
    const CapturedPacket& accepted = part ? *part : header;
    d_.log_raw_packet(accepted);
    d_.push_client_packet(accepted);
    if (use == Use::DecodeAndProbe) direction.probe.add(accepted.payload, piece.gap);
    fed = connection.stream->feed(accepted.payload, accepted.timestamp_ms) || fed;
  }
  connection.yielded = connection.yielded || fed;
  return fed;
}

void CaptureDispatchLoop::handle(const CapturedPacket& packet) {
  if (d_.capture_suspended->load()) return;
  // A bare FIN or RST is no packet of the status line's counts.
  if (!pass_time(d_.clock(), packet.payload.empty() ? nullptr : &packet)) return;
  if (locked_filter_.drops(packet.src_port, packet.dst_port, packet.device, opens_connection(packet))) return;
  if (opens_connection(packet)) note_open(packet);
  if (!packet.payload.empty()) take_payload(packet);
  if (packet.closes) note_close(packet);
}

void CaptureDispatchLoop::note_open(const CapturedPacket& packet) {
  const ConnectionKey key = ConnectionKey::of(packet);
  if (!lock_.may_watch(packet, key)) return;
  if (!CandidateGates::on_device(d_.port_detector->manual_device(), packet.device)) return;
  const std::uint16_t port = locked_port_of(d_.port_detector->lock_word());
  const std::int64_t now = d_.clock();
  forget_closed(key);  // the same ports before are another connection
  connection_for(key, now);
  lock_.watch(packet, key, port, now);
}

void CaptureDispatchLoop::follow_watch(std::int64_t now) {
  const auto look = [this](ConnectionKey key) {
    const auto it = connections_.find(key);
    return CombatLock::WatchedState{it == connections_.end(), gates_.carries_tls(key),
                                    it != connections_.end() && it->second.marked};
  };
  for (const ConnectionKey& key : lock_.follow_watch(now, look)) forget_connection(key);
}

void CaptureDispatchLoop::note_close(const CapturedPacket& packet) {
  const ConnectionKey key = ConnectionKey::of(packet);
  const auto it = connections_.find(key);
  if (it == connections_.end()) {
    forget_closed(key);
    return;
  }
  // A close counts only near where its sender's stream stands: one far off was
  // sent by someone who does not know the stream.
  const bool from_lo = sent_by_lo(key, packet);
  const Direction& closer = from_lo ? it->second.from_lo : it->second.from_hi;
  const auto end_seq = static_cast<std::uint32_t>(packet.seq + packet.payload.size());
  const bool near = closer.sequence.near(end_seq) &&
                    (!closer.last_end || end_seq - *closer.last_end <= kSequenceWindow ||
                     *closer.last_end - end_seq <= kSequenceWindow);
  if (!near) {
    logging::debug(kTarget, "Connection {} -> {}: a close far from its stream (seq {}) is not taken", packet.src_port,
                   packet.dst_port, packet.seq);
    return;
  }
  // A reordered FIN may come before the connection's last bytes: they are waited for.
  const std::int64_t now = d_.clock();
  it->second.closing = Connection::Closing{from_lo, end_seq, now};
  settle_close(key, now);
}

bool CaptureDispatchLoop::settle_close(ConnectionKey key, std::int64_t now) {
  const auto it = connections_.find(key);
  if (it == connections_.end() || !it->second.closing) return false;
  Connection& connection = it->second;
  const Connection::Closing& closing = *connection.closing;
  const Direction& closer = closing.from_lo ? connection.from_lo : connection.from_hi;
  const bool complete = closer.sequence.complete_before(closing.end_seq) && !connection.from_lo.sequence.holding() &&
                        !connection.from_hi.sequence.holding();
  if (!complete) {
    if (now - closing.since_ms < kCloseGraceMs) return false;
    release_held(key, connection, std::nullopt);  // what came goes on, as at the end of a capture file
  }
  forget_closed(key);
  return true;
}

void CaptureDispatchLoop::forget_closed(ConnectionKey key) {
  const bool locked = lock_.connection() == key && d_.port_detector->locked_port();
  forget_connection(key);
  gates_.forget(key);
  // Its game goes on elsewhere (a zone change, a reconnect), if anywhere: every connection may take the lock at once.
  if (locked) release_lock("its connection closed");
}

void CaptureDispatchLoop::take_payload(const CapturedPacket& packet) {
  CombatPortDetector& detector = *d_.port_detector;
  const std::optional<std::uint16_t> locked = detector.locked_port();
  const ConnectionKey key = ConnectionKey::of(packet);
  if (locked) lock_.adopt(packet, key);
  // Before the lock every connection is a candidate; beside the locked one, the others are.
  const Use use = use_of(key, locked.has_value());
  const bool candidate = use != Use::Decode;

  const std::span<const std::uint8_t> payload = packet.payload;
  if (!candidate) {
    const std::uint16_t port = *locked;
    const auto before = d_.ping_tracker->latest_ping();
    observe_ping_packet(*d_.ping_tracker, packet, port);
    if (d_.ping_tracker->latest_ping() != before) detector.set_last_parsed_ms(d_.clock());
    if (packet.src_port != port) {
      note_acknowledgement(packet);
      return;
    }
  } else {
    // Beside a lock that yields, only a connection its client has just opened is one.
    if (!CandidateGates::admits(packet, connections_.contains(key), lock_.lets_in(key), detector.manual_device()))
      return;
  }

  if (!gates_.passes_tls(packet)) return;

  Connection& connection = connection_for(key, d_.clock());
  Direction& direction = sent_by_lo(key, packet) ? connection.from_lo : connection.from_hi;
  direction.last_end = static_cast<std::uint32_t>(packet.seq + payload.size());
  // Every marker payload counts, in order or not; a retransmitted one only once.
  if (candidate && !direction.sequence.repeats(packet.seq, payload.size()) && has_game_marker(payload)) {
    connection.marked = true;
    if (!locked) detector.observe(packet.src_port, key.lo, key.hi, packet.device);
    lock_.count_marker(key, d_.clock());
  }
  std::vector<SequencePiece> pieces =
      direction.sequence.take(packet.seq, payload, static_cast<std::int64_t>(packet.timestamp_ms));
  if (direction.header.src_port == 0) {
    direction.header = packet;
    direction.header.payload.clear();
  }
  if (pieces.empty() && !candidate) return;  // bytes already had, or early ones that wait for those before them

  const bool fed = !pieces.empty() && deliver(connection, packet, pieces, use);
  if (candidate && consider_lock(packet, key, connection)) return;
  note_fed(key, connection, fed);
  settle_close(key, d_.clock());
}

bool CaptureDispatchLoop::consider_lock(const CapturedPacket& packet, ConnectionKey key, Connection& connection) {
  const std::int64_t now = d_.clock();
  const FrameProbe& probe = (sent_by_lo(key, packet) ? connection.from_lo : connection.from_hi).probe;
  switch (lock_.consider(packet, key, probe, now)) {
    case CombatLock::Outcome::None: return false;
    case CombatLock::Outcome::NoFrames:
      if (!connection.refusal_said) {
        logging::info(kTarget,
                      "Connection {} -> {} carries the game's marker bytes but no game frames: not taken for the lock",
                      packet.src_port, packet.dst_port);
        connection.refusal_said = true;
      }
      return false;
    case CombatLock::Outcome::Taken: forget_connections_but(key); return false;
    case CombatLock::Outcome::Moved:
      // A reset from outside may have come first: then the lock is no one's.
      if (lock_.holds(key)) forget_connections_but(key);
      // What it kept meanwhile is decoded now, from its first segment on.
      note_fed(key, connection, deliver_kept(key, connection, packet.src_port));
      settle_close(key, now);
      return true;
  }
  return false;
}

void capture_dispatch_loop(CaptureDispatcher dispatcher, PacketReceiver receiver) {
  const auto running = dispatcher.capture_running;
  const MsClock clock = dispatcher.clock;
  CaptureDispatchLoop loop(std::move(dispatcher));
  CapturedPacket packet;
  for (;;) {
    if (running && !running->load()) break;
    // Segments held behind a hole are passed on in time when nothing comes.
    auto wait = kIdleCheck;
    if (const auto due = loop.next_due_ms()) {
      const std::int64_t until = *due - clock();
      wait = std::clamp(std::chrono::milliseconds(until), std::chrono::milliseconds(1), kIdleCheck);
    }
    switch (receiver.recv_for(wait, packet)) {
      case PacketReceiver::Wait::Packet: loop.handle(packet); break;
      case PacketReceiver::Wait::Timeout: loop.idle(); break;
      case PacketReceiver::Wait::Closed: say_capture_drops_at_end(); return;
    }
  }
  say_capture_drops_at_end();
}

std::thread start_capture_dispatch_thread(CaptureDispatcher dispatcher, PacketReceiver receiver) {
  return std::thread(capture_dispatch_loop, std::move(dispatcher), std::move(receiver));
}

}  // namespace quorrix
