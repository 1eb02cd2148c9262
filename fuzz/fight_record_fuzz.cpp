// Reads arbitrary text as a fight record (and as a summary). Whatever reads must
// write back to text that reads to the same record, in both layouts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/fight_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorrix::FightSummary::from_json(text);
  const auto record = quorrix::FightRecord::from_json(text);
  if (!record) return 0;
  const std::string compact = record->to_json();
  const auto again = quorrix::FightRecord::from_json(compact);
  if (!again || !(*again == *record)) std::abort();
  const auto pretty = quorrix::FightRecord::from_json(record->to_json_pretty());
  if (!pretty || pretty->to_json() != compact) std::abort();
  return 0;
}
