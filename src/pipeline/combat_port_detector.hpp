#pragma once
// Which server port carries the combat stream, on which device it was seen, and
// which device the user chose by hand. Before the lock it collects the source
// ports of marker payloads; the dispatch loop decides when to ask for the lock.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/system_clock.hpp"

namespace quorrix {

inline constexpr std::int64_t kNonLoopbackLockDelayMs = 2500;
// Set in the lock word while the locked port is in doubt (it yields nothing):
// capture then lets other candidates through again.
inline constexpr std::uint64_t kLockDoubted = std::uint64_t{1} << 63;
inline std::uint16_t locked_port_of(std::uint64_t lock_word) { return static_cast<std::uint16_t>(lock_word & 0xFFFF); }

class CombatPortDetector {
 public:
  explicit CombatPortDetector(MsClock clock = system_time_ms);

  void observe(std::uint16_t src_port, std::uint16_t lo, std::uint16_t hi, const std::optional<std::string>& device);
  void try_lock(std::uint16_t src_port, std::uint16_t dst_port, const std::optional<std::string>& device);
  void reset();
  void set_manual_device(const std::optional<std::string>& device);
  // While locked: the locked port yields nothing (or yields again). The lock stays.
  void set_lock_doubted(bool doubted);
  // While locked: another connection that carries the game's frames takes the lock
  // from a port in doubt; returns the port it had.
  std::optional<std::uint16_t> move_lock(std::uint16_t port, const std::optional<std::string>& device);
  // Takes another process's lock as it is, word and device (the capture helper
  // follows the meter's), so that its capture threads read the very word the
  // meter's would. Says nothing: the lock was said where it was taken.
  void take_lock_word(std::uint64_t word, const std::optional<std::string>& device);

  // The lock as one word that capture threads read without the mutex: 0 while
  // unlocked, else a generation that changes at every lock (bits 16 to 62), the
  // locked port (the low 16 bits) and kLockDoubted.
  std::uint64_t lock_word() const { return lock_word_.load(std::memory_order_acquire); }
  struct LockView {
    std::uint64_t word = 0;
    std::optional<std::string> device;
  };
  // The word and the device of one lock, read together.
  LockView lock_view() const;

  // Changes at every set_manual_device: capture threads compare the manual device
  // with theirs once per change, not per packet.
  std::uint64_t manual_generation() const { return manual_generation_.load(std::memory_order_acquire); }

  std::optional<std::uint16_t> locked_port() const;
  std::optional<std::string> locked_device() const;
  std::optional<std::string> manual_device() const;
  std::size_t candidate_count() const;

  // Written by the dispatch loop when the locked stream yields data or a new ping.
  std::int64_t last_parsed_ms() const { return last_parsed_ms_.load(); }
  void set_last_parsed_ms(std::int64_t ms) { last_parsed_ms_.store(ms); }

 private:
  void lock_locked(std::uint16_t port, std::optional<std::string> device);

  MsClock clock_;
  mutable std::mutex mutex_;
  std::optional<std::string> locked_device_;
  std::optional<std::string> manual_device_;
  std::map<std::uint16_t, std::optional<std::string>> candidates_;
  std::int64_t first_seen_ms_ = 0;
  std::optional<std::uint16_t> locked_port_;
  std::atomic<std::int64_t> last_parsed_ms_{0};
  std::uint64_t generation_ = 0;
  std::atomic<std::uint64_t> lock_word_{0};
  std::atomic<std::uint64_t> manual_generation_{0};
};

}  // namespace quorrix
