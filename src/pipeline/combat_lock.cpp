#include "pipeline/combat_lock.hpp"

#include <fmt/format.h>

#include <string>

#include "base/logger.hpp"
#include "pipeline/capture_drops.hpp"

namespace quorrix {
namespace {

// The dispatch loop's: the lock's lines are the loop's to the reader of the log.
constexpr std::string_view kTarget = "quorrix_dps_meter_lib::combat::capture_dispatcher";

}  // namespace

bool CombatLock::holds(ConnectionKey key) const {
  const std::uint64_t w = word();
  if (!connection_ || connection_of_ != w) return false;
  if (key == *connection_) return true;
  // Another connection of the same client to the same server address and port
  // is the game's as well; one from any other address is not.
  const std::uint16_t port = locked_port_of(w);
  const ConnectionKey& l = *connection_;
  const std::uint32_t server_ip = l.lo == port ? l.lo_ip : l.hi_ip;
  const std::uint32_t client_ip = l.lo == port ? l.hi_ip : l.lo_ip;
  return (key.lo == port && key.lo_ip == server_ip && key.hi_ip == client_ip) ||
         (key.hi == port && key.hi_ip == server_ip && key.lo_ip == client_ip);
}

void CombatLock::adopt(const CapturedPacket& packet, ConnectionKey key) {
  const std::uint64_t w = word();
  if (w != 0 && connection_of_ != w && packet.src_port == locked_port_of(w)) {
    connection_ = key;
    connection_of_ = w;
  }
}

bool CombatLock::lets_in(ConnectionKey key) const {
  return detector_->lock_word() == 0 || doubted_ || watched_.contains(key);
}

void CombatLock::count_marker(ConnectionKey key, std::int64_t now) {
  Burst& b = bursts_.try_emplace(key, Burst{0, now}).first->second;
  b.count = now - b.last_ms <= kMarkerBurstGapMs ? b.count + 1 : 1;
  b.last_ms = now;
}

CombatLock::Outcome CombatLock::consider(const CapturedPacket& packet, ConnectionKey key, const FrameProbe& probe,
                                         std::int64_t now) {
  const std::optional<std::uint16_t> locked = detector_->locked_port();
  const auto b = bursts_.find(key);
  const bool burst = b != bursts_.end() && b->second.count >= kMarkerBurstToLock;
  // Before the lock, a burst of marker payloads or the game's messages; beside a
  // lock in doubt, the game's messages, or a burst once the locked one is silent.
  const bool asks = !locked ? burst || probe.messages()
                            : doubted_ && (probe.messages() || (burst && now - last_frame_ms_ >= kLockSilenceMs));
  if (!asks) return Outcome::None;
  if (!probe.confirmed()) return burst ? Outcome::NoFrames : Outcome::None;
  if (locked) {
    move_to(packet, key, now);
    return Outcome::Moved;
  }
  detector_->try_lock(packet.src_port, packet.dst_port, packet.device);
  if (!detector_->locked_port()) return Outcome::None;
  start_on(key);
  return Outcome::Taken;
}

void CombatLock::move_to(const CapturedPacket& packet, ConnectionKey key, std::int64_t now) {
  const std::int64_t quiet_s = (now - last_yield_ms_) / 1000;
  const bool silent = now - last_frame_ms_ >= kLockSilenceMs;
  const std::optional<std::uint16_t> was = detector_->move_lock(packet.src_port, packet.device);
  if (!was) return;  // reset from outside meanwhile
  const std::string why =
      silent ? fmt::format("{} yielded no game frame for {} s while connection {} -> {} carries the game's frames",
                           *was, (now - last_frame_ms_) / 1000, packet.src_port, packet.dst_port)
             : fmt::format("{} yielded only keep-alives for {} s while connection {} -> {} carries the game's "
                           "messages",
                           *was, quiet_s, packet.src_port, packet.dst_port);
  if (*was == packet.src_port) {
    // The same server port, another connection: the lock's word stays, its proof starts again.
    logging::info(kTarget, "Combat port lock on {} moved to connection {} -> {}: {}", *was, packet.src_port,
                  packet.dst_port, why);
    proof_of_ = 0;
    detector_->set_lock_doubted(false);
  } else {
    logging::info(kTarget, "Combat port lock moved from {} to {}: {}", *was, packet.src_port, why);
  }
  ping_->reset();
  start_on(key);
  follow_proof(now);  // the new lock starts proven
  detector_->set_last_parsed_ms(now);
}

void CombatLock::start_on(ConnectionKey key) {
  mark_capture_drops();
  bursts_.clear();
  watched_.clear();
  connection_ = key;
  connection_of_ = word();
}

bool CombatLock::follow_proof(std::int64_t now) {
  const std::uint64_t w = word();
  if (w != proof_of_) {
    // A new lock has just shown the game's frames (or was taken outside the loop).
    proof_of_ = w;
    last_yield_ms_ = now;
    last_frame_ms_ = now;
    doubted_ = false;
  }
  if (w == 0) return false;
  const bool doubted = now - last_yield_ms_ >= kLockProofMs;
  if (doubted == doubted_) return false;
  doubted_ = doubted;
  detector_->set_lock_doubted(doubted || !watched_.empty());
  const std::uint16_t port = locked_port_of(w);
  if (doubted) {
    logging::debug(kTarget,
                   "Combat port {} yielded none of the game's messages for {} s: other connections are candidates "
                   "again",
                   port, (now - last_yield_ms_) / 1000);
    return false;
  }
  logging::debug(kTarget, "Combat port {} yields the game's messages again", port);
  bursts_.clear();
  return true;
}

bool CombatLock::note_fed(ConnectionKey key, bool reading_frames, std::uint64_t messages, std::uint64_t& seen,
                          std::int64_t now) {
  if (proof_of_ == 0 || !holds(key)) return false;
  if (reading_frames) last_frame_ms_ = now;
  if (messages == seen) return false;
  seen = messages;
  last_yield_ms_ = now;
  return follow_proof(now);
}

bool CombatLock::stalled(std::int64_t now) const {
  const std::int64_t parsed = detector_->last_parsed_ms();
  if (detector_->lock_word() == 0 || parsed < 1 || now - parsed < kStallReleaseMs) return false;
  logging::info(kTarget, "No packets parsed for {}ms, resetting lock", now - parsed);
  return true;
}

bool CombatLock::may_watch(const CapturedPacket& syn, ConnectionKey key) const {
  const std::optional<std::uint16_t> port = detector_->locked_port();
  if (!port || !connection_ || holds(key) || watched_.size() >= kMaxWatched) return false;
  // Only the game's client opens the connection the game may move to.
  const ConnectionKey& l = *connection_;
  return ipv4_number(syn.src_ip) == (l.lo == *port ? l.hi_ip : l.lo_ip);
}

void CombatLock::watch(const CapturedPacket& syn, ConnectionKey key, std::uint16_t locked_port, std::int64_t now) {
  watched_.try_emplace(key, now);
  detector_->set_lock_doubted(true);
  logging::debug(kTarget, "Connection {} -> {} opened beside the lock on {}: its bytes are kept", syn.src_port,
                 syn.dst_port, locked_port);
}

std::vector<ConnectionKey> CombatLock::follow_watch(std::int64_t now,
                                                    const std::function<WatchedState(ConnectionKey)>& look) {
  std::vector<ConnectionKey> refused;
  for (const auto& [key, since] : watched_) {
    const WatchedState state = look(key);
    const std::int64_t age = now - since;
    if (state.gone || state.carries_tls || age >= kWatchMs || (!state.marked && age >= kLockProofMs)) {
      refused.push_back(key);
    }
  }
  for (const ConnectionKey& key : refused) watched_.erase(key);
  // In doubt it stays a candidate as any other.
  if (doubted_) refused.clear();
  // Capture lets candidates in while the word says doubt: for the doubt itself, or a watch.
  detector_->set_lock_doubted(doubted_ || !watched_.empty());
  return refused;
}

bool CombatLock::release(std::string_view why) {
  const auto port = detector_->locked_port();
  if (!port) return false;
  logging::info(kTarget, "Combat port lock on {} released: {}", *port, why);
  detector_->reset();
  ping_->reset();
  connection_.reset();
  bursts_.clear();
  watched_.clear();
  return true;
}

void CombatLock::forget() {
  detector_->reset();
  ping_->reset();
  bursts_.clear();
  connection_.reset();
  watched_.clear();
}

void CombatLock::forget(ConnectionKey key) {
  bursts_.erase(key);
  watched_.erase(key);
}

}  // namespace quorrix
