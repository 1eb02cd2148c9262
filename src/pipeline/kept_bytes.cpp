/*
 * Queues sequence pieces by connection and direction until they are taken or forgotten, within two
 * byte limits. Adding pieces trims old ones at once. The total must stay the sum of the senders'
 * own counts, because the trimming loops run on these numbers; code that removes pieces has to
 * lower both.
 */
#include "pipeline/kept_bytes.hpp"

#include <iterator>

namespace quorrix {

void KeptBytes::keep(ConnectionKey key, bool from_lo, std::vector<SequencePiece>& pieces) {
  if (pieces.empty()) return;
  Connection& connection = connections_[key];
  Sender& sender = from_lo ? connection.from_lo : connection.from_hi;
  for (SequencePiece& piece : pieces) {
    sender.bytes += piece.bytes.size();
    bytes_ += piece.bytes.size();
    sender.pieces.push_back(std::move(piece));
  }
  // The latest bytes count: the oldest go first, this sender's, then those of the one that kept most.
  while (sender.bytes > per_sender_) drop_oldest(sender);
  while (bytes_ > in_all_) {
    // When this sender holds no bytes, the scan finds one that does, since the total is above the
    // bound; drop_oldest needs a non-empty queue.
    Sender* most = &sender;
    for (auto& [k, c] : connections_)
      for (Sender* s : {&c.from_lo, &c.from_hi})
        if (s->bytes > most->bytes) most = s;
    drop_oldest(*most);
  }
}

void KeptBytes::drop_oldest(Sender& sender) {
  const std::size_t n = sender.pieces.front().bytes.size();
  sender.pieces.pop_front();
  sender.bytes -= n;
  bytes_ -= n;
  // Pieces go whole: with a limit of 10, two pieces of 6 leave the second, now marked as following
  // a hole.
  if (!sender.pieces.empty()) sender.pieces.front().gap = true;
}

std::vector<SequencePiece> KeptBytes::take(ConnectionKey key, bool from_lo) {
  const auto it = connections_.find(key);
  if (it == connections_.end()) return {};
  Sender& sender = from_lo ? it->second.from_lo : it->second.from_hi;
  std::vector<SequencePiece> pieces(std::make_move_iterator(sender.pieces.begin()),
                                    std::make_move_iterator(sender.pieces.end()));
  sender.pieces.clear();
  bytes_ -= sender.bytes;
  sender.bytes = 0;
  // The other direction may still hold pieces, so the entry goes once both are empty.
  if (it->second.from_lo.pieces.empty() && it->second.from_hi.pieces.empty()) connections_.erase(it);
  return pieces;
}

void KeptBytes::forget(ConnectionKey key) {
  const auto it = connections_.find(key);
  if (it == connections_.end()) return;
  bytes_ -= it->second.from_lo.bytes + it->second.from_hi.bytes;
  connections_.erase(it);
}

std::size_t KeptBytes::bytes_of(ConnectionKey key, bool from_lo) const {
  const auto it = connections_.find(key);
  if (it == connections_.end()) return 0;
  return (from_lo ? it->second.from_lo : it->second.from_hi).bytes;
}

}  // namespace quorrix
