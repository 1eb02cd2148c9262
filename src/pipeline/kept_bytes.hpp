#pragma once
// What candidate connections sent while the meter makes up its mind: beside a
// locked connection in doubt a candidate is only looked at, and should it take
// the lock its stream decodes these from its first segment on, so that a
// reconnect loses nothing. Bounded: each sender's latest bytes, and all of
// them together; past a bound the oldest go first, and the bytes after them
// start after a hole.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "pipeline/connection_key.hpp"
#include "pipeline/stream_sequence.hpp"

namespace quorrix {

inline constexpr std::size_t kKeptBytesPerCandidate = 4u << 20;
inline constexpr std::size_t kKeptBytesInAll = 16u << 20;

class KeptBytes {
 public:
  explicit KeptBytes(std::size_t per_sender = kKeptBytesPerCandidate, std::size_t in_all = kKeptBytesInAll)
      : per_sender_(per_sender), in_all_(in_all) {}

  // Keeps a sender's next pieces (moved from), in order; a connection's two
  // senders are told apart by which of its ends sent them.
  void keep(ConnectionKey key, bool from_lo, std::vector<SequencePiece>& pieces);
  // What the sender's kept, oldest first; kept no more.
  std::vector<SequencePiece> take(ConnectionKey key, bool from_lo);
  void forget(ConnectionKey key);

  std::size_t bytes() const { return bytes_; }
  std::size_t bytes_of(ConnectionKey key, bool from_lo) const;

 private:
  struct Sender {
    // Dropped from the front while over a bound: a deque keeps that constant.
    std::deque<SequencePiece> pieces;
    std::size_t bytes = 0;
  };
  struct Connection {
    Sender from_lo, from_hi;
  };
  void drop_oldest(Sender& sender);

  std::size_t per_sender_;
  std::size_t in_all_;
  std::unordered_map<ConnectionKey, Connection, ConnectionKeyHash> connections_;
  std::size_t bytes_ = 0;
};

}  // namespace quorrix
