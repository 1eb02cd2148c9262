/*
 * Decides per segment whether it can be dropped, with one path for a locked port and one for the
 * time before. Both read the detector and cache the device comparison until the lock word, the
 * manual choice or the device changes. Connections marked on either path share one bounded set,
 * which lets their later payloads through before the lock.
 */
#include "pipeline/locked_port_filter.hpp"

#include <fmt/format.h>

#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/device_text.hpp"

namespace quorrix {

LockedPortFilter::LockedPortFilter(std::shared_ptr<const CombatPortDetector> detector)
    : detector_(std::move(detector)) {}

bool LockedPortFilter::drops(std::uint16_t src_port, std::uint16_t dst_port, const std::optional<std::string>& device,
                             bool opens, std::int64_t now_ms) {
  if (!detector_) return false;
  candidates_only_ = true;
  std::uint64_t word = detector_->lock_word();
  if (word == 0) return false;
  if (word != word_ || device != device_) {
    const auto view = detector_->lock_view();
    // The lock can change between the two reads, so the word is taken again from the view that
    // also gives the device; a lock gone by now counts as none.
    if (view.word == 0) return false;
    word = view.word;
    word_ = view.word;
    device_ = device;
    device_admitted_ = !view.device || eq_trimmed_ignore_case(*view.device, device);
  }
  const std::uint16_t port = locked_port_of(word);
  const bool other = src_port != port && dst_port != port;
  candidates_only_ = other && ((word & kLockDoubted) != 0 || opening(now_ms));
  // With port 7000 locked, 443 to 51000 is dropped unless the port is in doubt, an opening is
  // running or the segment is a SYN. A device that is not admitted is dropped in spite of these.
  return !device_admitted_ || (other && !candidates_only_ && !opens);
}

void LockedPortFilter::opened(const ConnectionKey& connection, std::int64_t now_ms) {
  if (!detector_ || detector_->lock_word() == 0) return;
  mark(connection);
  opening_until_ms_ = now_ms + kOpeningMs;
}

void LockedPortFilter::mark(const ConnectionKey& connection) {
  // A connection marked again keeps its old place in the eviction order.
  if (!marked_.insert(connection).second) return;
  marked_order_.push_back(connection);
  if (marked_order_.size() > kMarkedConnections) {
    marked_.erase(marked_order_.front());
    marked_order_.pop_front();
  }
}

std::optional<std::string> kernel_filter_for(std::uint64_t lock_word, bool opening) {
  if (lock_word == 0 || (lock_word & kLockDoubted) != 0 || opening) return std::nullopt;
  return fmt::format("tcp port {} or tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn", locked_port_of(lock_word));
}

bool LockedPortFilter::drops_before_lock(std::span<const std::uint8_t> payload,
                                         const std::optional<std::string>& device, const ConnectionKey& connection,
                                         bool& marker) {
  marker = has_game_marker(payload);
  if (!detector_) return false;
  const std::uint64_t generation = detector_->manual_generation();
  if (generation != manual_generation_ || device != manual_asked_) {
    manual_generation_ = generation;
    manual_asked_ = device;
    const auto manual = detector_->manual_device();
    manual_admitted_ = !manual || eq_trimmed_ignore_case(*manual, device);
  }
  if (!manual_admitted_) return true;
  if (!marker) return marked_.empty() || !marked_.contains(connection);
  // A TLS head that happens to hold the marker must not mark a new connection, but it passes on
  // one already marked.
  if (looks_like_tls_head(payload)) return !marked_.contains(connection);
  mark(connection);
  return false;
}

}  // namespace quorrix
