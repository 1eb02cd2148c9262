#pragma once
// The overlay lock: while locked, clicks pass through the overlay to the game.
// Switched only through set_overlay_locked.
#include <mutex>

namespace quorrix::app {

class OverlayLock {
 public:
  bool locked() const {
    std::lock_guard lock(mu_);
    return locked_;
  }

 private:
  friend class OverlayLockAccess;
  mutable std::mutex mu_;
  bool locked_ = false;
};

}  // namespace quorrix::app
