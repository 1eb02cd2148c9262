/*
 * Keeps the port lock behind a mutex and mirrors it in one atomic word, so that capture threads
 * can test it without waiting. Marker ports gathered by observe are what try_lock chooses from;
 * while a port is locked both leave everything as it is. Every change of the lock stores the word
 * with the mutex held, which lets lock_view return a word and a device that belong together.
 * Device names are trimmed before the mutex is taken.
 */
#include "pipeline/combat_port_detector.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "pipeline/device_text.hpp"
#include "pipeline/loopback_devices.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::combat_port_detector";

// By the capture library's flag (Linux's "lo") or by its name (as Windows' adapter is called).
bool is_loopback_device(const std::string& device) {
  return is_flagged_loopback_device(device) || names_loopback(device);
}

std::optional<std::string> trimmed(const std::optional<std::string>& device) {
  if (!device) return std::nullopt;
  return normalized_device(std::string_view(*device));
}

}  // namespace

CombatPortDetector::CombatPortDetector(MsClock clock) : clock_(std::move(clock)) {}

void CombatPortDetector::observe(std::uint16_t src_port, std::uint16_t, std::uint16_t,
                                 const std::optional<std::string>& device) {
  auto dev = trimmed(device);
  std::lock_guard lock(mutex_);
  if (locked_port_) return;
  // 0 stands for no marker yet. The wait in try_lock runs from the first marker on any port, not
  // on the port that asks.
  if (first_seen_ms_ == 0) first_seen_ms_ = clock_();
  // The first sighting of a port fixes its device; later ones leave the entry alone.
  candidates_.try_emplace(src_port, std::move(dev));
}

void CombatPortDetector::try_lock(std::uint16_t src_port, std::uint16_t dst_port,
                                  const std::optional<std::string>& device) {
  auto dev = trimmed(device);
  std::lock_guard lock(mutex_);
  if (locked_port_ || candidates_.empty()) return;
  auto it = candidates_.find(src_port);
  // The source port is preferred; trying the destination lets a segment going the other way match
  // too.
  if (it == candidates_.end()) it = candidates_.find(dst_port);
  if (it == candidates_.end()) return;
  // Port and device are copied out of the entry, because lock_locked clears the map that `it`
  // points into.
  const std::uint16_t port = it->first;
  if (!dev) dev = it->second;
  // An unknown device counts as not loopback and has to wait: with the first marker at 10'000, a
  // request at 12'499 is refused and one at 12'500 passes.
  const bool loopback = dev && is_loopback_device(*dev);
  // A clock that went backwards counts as too early as well.
  if (!loopback && first_seen_ms_ != 0 && clock_() - first_seen_ms_ < kNonLoopbackLockDelayMs) return;
  lock_locked(port, std::move(dev));
}

void CombatPortDetector::lock_locked(std::uint16_t port, std::optional<std::string> device) {
  if (locked_port_) return;
  locked_port_ = port;
  locked_device_ = std::move(device);
  // The shift binds before the `|`: generation 1 and port 5000 give 65'536 + 5000 = 70'536. The
  // doubt bit starts clear, and since reset keeps generation_, locking the same port again still
  // yields a new word.
  lock_word_.store(++generation_ << 16 | port, std::memory_order_release);
  logging::info(kTarget, "Combat port locked: {}", port);
  candidates_.clear();
}

void CombatPortDetector::set_lock_doubted(bool doubted) {
  std::lock_guard lock(mutex_);
  const std::uint64_t word = lock_word_.load(std::memory_order_relaxed);
  // An unlocked word must stay 0, or the doubt bit alone would read as a lock. Leaving when the
  // bit already agrees makes the flip below land on the requested state.
  if (word == 0 || ((word & kLockDoubted) != 0) == doubted) return;
  lock_word_.store(word ^ kLockDoubted, std::memory_order_release);
}

std::optional<std::uint16_t> CombatPortDetector::move_lock(std::uint16_t port,
                                                           const std::optional<std::string>& device) {
  auto dev = trimmed(device);
  std::lock_guard lock(mutex_);
  const std::optional<std::uint16_t> was = locked_port_;
  // Moving to the port already held keeps its generation and its doubt.
  if (!was || *was == port) return was;
  // lock_locked returns at once while a port is held, so the old one has to go first.
  locked_port_.reset();
  lock_locked(port, dev ? std::move(dev) : locked_device_);
  return was;
}

void CombatPortDetector::take_lock_word(std::uint64_t word, const std::optional<std::string>& device) {
  auto dev = trimmed(device);
  std::lock_guard lock(mutex_);
  if (word == 0) {
    locked_port_.reset();
    locked_device_.reset();
  } else {
    // The word is stored whole, with its own generation and doubt; generation_ here does not
    // advance.
    locked_port_ = locked_port_of(word);
    locked_device_ = std::move(dev);
  }
  candidates_.clear();
  lock_word_.store(word, std::memory_order_release);
}

void CombatPortDetector::reset() {
  std::lock_guard lock(mutex_);
  const bool was_locked = locked_port_.has_value();
  locked_port_.reset();
  locked_device_.reset();
  lock_word_.store(0, std::memory_order_release);
  candidates_.clear();
  // The next marker starts the non-loopback wait afresh. The manual device outlives a reset.
  first_seen_ms_ = 0;
  last_parsed_ms_.store(0);
  if (was_locked) logging::info(kTarget, "Combat port lock cleared");
}

void CombatPortDetector::set_manual_device(const std::optional<std::string>& device) {
  auto dev = trimmed(device);
  std::lock_guard lock(mutex_);
  manual_device_ = std::move(dev);
  // Raised after the device is set and under the same mutex, so a thread that sees the new number
  // and then asks for the device cannot get the older one.
  manual_generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::uint16_t> CombatPortDetector::locked_port() const {
  std::lock_guard lock(mutex_);
  return locked_port_;
}

CombatPortDetector::LockView CombatPortDetector::lock_view() const {
  std::lock_guard lock(mutex_);
  return {lock_word_.load(std::memory_order_relaxed), locked_device_};
}

std::optional<std::string> CombatPortDetector::locked_device() const {
  std::lock_guard lock(mutex_);
  return locked_device_;
}

std::optional<std::string> CombatPortDetector::manual_device() const {
  std::lock_guard lock(mutex_);
  return manual_device_;
}

std::size_t CombatPortDetector::candidate_count() const {
  std::lock_guard lock(mutex_);
  return candidates_.size();
}

}  // namespace quorrix
