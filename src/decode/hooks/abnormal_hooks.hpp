#pragma once
// Hook of the message handler's first step: every frame reaches the buff and
// debuff tracker, whatever its opcode, so it can read the ones it knows.
#include "base/byte_reader.hpp"

namespace quorrix {
class DataStorage;
}

namespace quorrix::hooks {

// One frame, varint included. Runs under the tracker's own mutex, never under
// the data lock.
void abnormal_message(DataStorage& storage, Bytes frame);

}  // namespace quorrix::hooks
