#pragma once
// What the dispatch loop drops once the combat port is locked, decided from a
// segment's ports and its device alone: a segment of another device than the
// one the port was locked on, or with neither port the locked one. Before the
// lock, what it drops from the payload and the device alone: a payload without
// the game's marker, a TLS record's head, another device than the one the user
// chose; but every payload of a connection that carried the marker before, so
// that its stream has no holes where its bytes held no marker. After the lock a
// client's SYN is let through, and the connection it opens is let in whole from
// its first payload: the game may be moving to it. Capture threads ask before
// they copy a packet, so unrelated traffic costs a header read and a byte search.
// The device is compared once per lock or choice, not per packet.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pipeline/combat_port_detector.hpp"
#include "pipeline/connection_key.hpp"

namespace quorrix {

class LockedPortFilter {
 public:
  // Without a detector nothing is dropped.
  explicit LockedPortFilter(std::shared_ptr<const CombatPortDetector> detector = nullptr);

  // True when the segment can only be dropped (after the lock). While the
  // locked port is in doubt (or watched), or a connection was just opened,
  // segments of other ports are not dropped here; nor a SYN (`opens`).
  // `now_ms` is the caller's clock, for how long an opening lasts.
  bool drops(std::uint16_t src_port, std::uint16_t dst_port, const std::optional<std::string>& device,
             bool opens = false, std::int64_t now_ms = 0);
  // A client's SYN seen after the lock: its connection is let in whole, and for
  // kOpeningMs candidates are let through as in doubt, for the kernel filter is
  // lifted at once and the loop takes a while to say whether it watches it.
  void opened(const ConnectionKey& connection, std::int64_t now_ms);
  bool opening(std::int64_t now_ms) const { return now_ms < opening_until_ms_; }
  static constexpr std::int64_t kOpeningMs = 1'000;
  // Whether the segment last asked about is kept only as a candidate for the
  // lock (before it, or beside a locked port in doubt): drops_before_lock decides.
  bool candidates_only() const { return candidates_only_; }
  // True when the payload can be no candidate for the lock (before it); `marker`
  // tells whether it carries the game's marker, for the status line's counts.
  bool drops_before_lock(std::span<const std::uint8_t> payload, const std::optional<std::string>& device,
                         const ConnectionKey& connection, bool& marker);
  // The connections with a marker remembered; the oldest go past this.
  static constexpr std::size_t kMarkedConnections = 1024;

 private:
  std::shared_ptr<const CombatPortDetector> detector_;
  std::uint64_t word_ = 0;           // the lock the cached answer belongs to
  std::optional<std::string> device_;  // the device it was asked for
  bool device_admitted_ = true;
  bool candidates_only_ = true;
  std::uint64_t manual_generation_ = ~std::uint64_t{0};  // the choice the cached answer belongs to
  std::optional<std::string> manual_asked_;            // the device it was asked for
  bool manual_admitted_ = true;
  std::unordered_set<ConnectionKey, ConnectionKeyHash> marked_;
  std::deque<ConnectionKey> marked_order_;
  std::int64_t opening_until_ms_ = 0;
  void mark(const ConnectionKey& connection);
};

// The kernel filter for a lock word: none before the lock, nor while other
// connections are candidates (the word's doubt, which the loop also sets while
// it watches a connection just opened, or `opening`); else the locked port's
// segments and clients' SYNs.
std::optional<std::string> kernel_filter_for(std::uint64_t lock_word, bool opening);

}  // namespace quorrix
