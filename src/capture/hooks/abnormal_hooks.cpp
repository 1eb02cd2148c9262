#include "capture/hooks/abnormal_hooks.hpp"

namespace quorrix::hooks {

// Empty until the buff and debuff tracker is wired in.
void abnormal_message(DataStorage&, Bytes) {}

}  // namespace quorrix::hooks
