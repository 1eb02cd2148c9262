#pragma once
// Buff and debuff tracker. Placeholder shape: the tracker's own module fills it in.
namespace quorrix {

class AbnormalTracker {
 public:
  AbnormalTracker() = default;
};

}  // namespace quorrix
