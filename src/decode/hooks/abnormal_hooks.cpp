#include "decode/hooks/abnormal_hooks.hpp"

#include "base/clock.hpp"
#include "combat/data_storage.hpp"

namespace quorrix::hooks {

void abnormal_message(DataStorage& storage, Bytes frame) {
  // The clock is read before the tracker's mutex is taken; the data lock is not.
  const std::int64_t now = now_ms();
  storage.abnormals()->on_packet(now, frame);
}

}  // namespace quorrix::hooks
