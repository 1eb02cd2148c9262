#pragma once
// The lock's rules: which connection the combat port lock belongs to, and when
// it is taken, moved, in doubt or given up. Before the lock a connection takes it
// by a burst of marker payloads or by the game's messages, its bytes confirmed as
// the game's frames. A locked connection that yields none of the game's messages
// but keep-alives for a while is in doubt: other connections are candidates
// again, and one whose frames carry the game's messages takes the lock from it
// (one with keep-alives only, once the locked one is silent). A connection the
// locked client opens beside the lock is watched meanwhile, should the game have
// moved to it. The detector holds the lock word that capture reads; this holds
// what the dispatch loop knows beyond it. It decides and says why; what follows
// for the connections' streams (forgetting them, decoding what they kept) is the
// loop's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/types.hpp"
#include "combat/ping_tracker.hpp"
#include "pipeline/combat_port_detector.hpp"
#include "pipeline/connection_key.hpp"
#include "pipeline/frame_probe.hpp"

namespace quorrix {

inline constexpr std::int64_t kStallReleaseMs = 120'001;
// A locked connection that has yielded none of the game's messages but
// keep-alives for this long is in doubt: the kernel filter is lifted and other
// connections are candidates again (looked at and kept, not decoded); one whose
// frames carry the game's messages meanwhile takes the lock. The game's stream
// carries the state around the player many times a second; a connection left
// open beside the one the game moved to sends keep-alives only.
inline constexpr std::int64_t kLockProofMs = 2'000;
// A candidate with keep-alives only takes a lock in doubt once the locked
// connection has yielded no game frame at all for this long.
inline constexpr std::int64_t kLockSilenceMs = 15'000;
// A connection the locked client opens beside the lock is watched: capture lets
// it in from its first segment and it keeps its bytes, so that should the game
// have moved to it (the locked one falls in doubt) nothing of it is lost. It is
// refused once it has shown no marker for kLockProofMs, carries TLS, or has not
// taken the lock within this; a few at a time.
inline constexpr std::int64_t kWatchMs = 10'000;
inline constexpr std::size_t kMaxWatched = 8;
inline constexpr std::int64_t kMarkerBurstGapMs = 3'000;
inline constexpr std::uint32_t kMarkerBurstToLock = 12;

class CombatLock {
 public:
  CombatLock(std::shared_ptr<CombatPortDetector> detector, std::shared_ptr<PingTracker> ping)
      : detector_(std::move(detector)), ping_(std::move(ping)) {}

  // The connection the lock belongs to, and the same client's other connections
  // to the same server address and port; none from any other address.
  bool holds(ConnectionKey key) const;
  // The connection the lock was given to, once the loop has seen it (its word may have changed since).
  std::optional<ConnectionKey> connection() const { return connection_; }
  // A lock taken outside the loop belongs to the first connection the server sends on.
  void adopt(const CapturedPacket& packet, ConnectionKey key);
  bool doubted() const { return doubted_; }
  // Whether a candidate's payloads may enter: before the lock any, beside it
  // those of a lock in doubt or of a watched connection.
  bool lets_in(ConnectionKey key) const;

  // A candidate's marker payload (not one seen before): bursts of them count.
  void count_marker(ConnectionKey key, std::int64_t now);
  enum class Outcome {
    None,
    // It asked for the lock with a burst of markers, but its bytes are no game frames.
    NoFrames,
    // It took the lock (none was held): the other connections go.
    Taken,
    // The lock in doubt moved to it: the others go, it decodes what it kept.
    Moved,
  };
  // What a candidate's segment does to the lock, its sender's bytes read as `probe` says.
  Outcome consider(const CapturedPacket& packet, ConnectionKey key, const FrameProbe& probe, std::int64_t now);

  // Whether the locked connection still yields, as time goes by; lifts or
  // restores the doubt. True when a lock in doubt yields again: the candidates
  // beside it go (but the watched ones).
  bool follow_proof(std::int64_t now);
  // The stream of connection `key` consumed bytes; it reads frames from a
  // confirmed start (`reading_frames`) and has read `messages` of the game's
  // messages, `seen` of them when last looked at. True as follow_proof.
  bool note_fed(ConnectionKey key, bool reading_frames, std::uint64_t messages, std::uint64_t& seen,
                std::int64_t now);
  // A lock whose connection yielded nothing for too long: said, true; the loop then forgets it.
  bool stalled(std::int64_t now) const;

  // A SYN from the locked client's address to another connection: it may be watched.
  bool may_watch(const CapturedPacket& syn, ConnectionKey key) const;
  void watch(const CapturedPacket& syn, ConnectionKey key, std::uint16_t locked_port, std::int64_t now);
  bool watches(ConnectionKey key) const { return watched_.contains(key); }
  std::size_t watched_count() const { return watched_.size(); }
  struct WatchedState {
    bool gone = false;  // its connection is forgotten
    bool carries_tls = false;
    bool marked = false;  // it has shown the game's marker bytes
  };
  // Ends the watches whose time is over or that cannot be the game's; returns
  // those the loop forgets (beside a lock not in doubt capture leaves them out
  // again, and their streams would have holes). While any is left the lock word
  // says doubt, so that capture lets it in; the doubt of the rules is kept here.
  std::vector<ConnectionKey> follow_watch(std::int64_t now, const std::function<WatchedState(ConnectionKey)>& look);

  // The locked connection closed: the lock goes with the reason said; false when none was held.
  bool release(std::string_view why);
  // The lock and all that was learned go (the game window lost, a stall).
  void forget();
  // A connection forgotten: nothing of it is counted or watched.
  void forget(ConnectionKey key);
  // What is remembered of connections beside their streams.
  std::size_t remembered() const { return bursts_.size(); }

 private:
  struct Burst {
    std::uint32_t count = 0;
    std::int64_t last_ms = 0;
  };
  // A lock just taken, or moved, on the connection.
  void start_on(ConnectionKey key);
  void move_to(const CapturedPacket& packet, ConnectionKey key, std::int64_t now);
  std::uint64_t word() const { return detector_->lock_word() & ~kLockDoubted; }

  std::shared_ptr<CombatPortDetector> detector_;
  std::shared_ptr<PingTracker> ping_;
  std::unordered_map<ConnectionKey, Burst, ConnectionKeyHash> bursts_;
  // The lock (its word without the doubt) that the proof below belongs to.
  std::uint64_t proof_of_ = 0;
  std::int64_t last_yield_ms_ = 0;  // when the locked connection last yielded messages
  std::int64_t last_frame_ms_ = 0;  // ... or any of the game's frames
  bool doubted_ = false;
  // The locked connection (addresses and ports), and the lock word it belongs to.
  std::optional<ConnectionKey> connection_;
  std::uint64_t connection_of_ = 0;
  // The connections watched, and since when.
  std::unordered_map<ConnectionKey, std::int64_t, ConnectionKeyHash> watched_;
};

}  // namespace quorrix
