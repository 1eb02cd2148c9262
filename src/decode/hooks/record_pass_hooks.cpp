/*
 * Passes each hook's arguments on unchanged to the decoder function that does the work.
 */
#include "decode/hooks/record_pass_hooks.hpp"

#include "decode/messages/record_pass.hpp"

namespace quorrix::hooks {

void record_pass(DataStorage& storage, const NpcTable& npc_names, Bytes chunk, std::span<const ByteRange> ranges) {
  // The qualification is needed: an unqualified call would also find this hook, which takes the
  // same arguments.
  quorrix::record_pass(storage, npc_names, chunk, ranges);
}
void identity_records(DataStorage& storage, Bytes range) { handle_identity_records(storage, range); }
void party_roster(DataStorage& storage, Bytes range) { handle_party_roster(storage, range); }

}  // namespace quorrix::hooks
