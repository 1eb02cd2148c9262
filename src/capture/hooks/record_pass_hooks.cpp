#include "capture/hooks/record_pass_hooks.hpp"

namespace quorrix::hooks {

// Empty until the record pass is wired in.
void record_pass(DataStorage&, const NpcTable&, Bytes, std::span<const ByteRange>) {}
void identity_records(DataStorage&, Bytes) {}
void party_roster(DataStorage&, Bytes) {}

}  // namespace quorrix::hooks
