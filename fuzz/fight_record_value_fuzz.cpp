// Fight records handed over as parsed JSON values (the command layer's road),
// in both object kinds. Whatever reads must write back to text that reads to
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/fight_record.hpp"

namespace {

template <class Json> void read_value(std::string_view text) {
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;
  (void)quorrix::FightSummary::from_value(value);
  const auto record = quorrix::FightRecord::from_value(value);
  if (!record) return;
  const auto again = quorrix::FightRecord::from_json(record->to_json());
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_value<nlohmann::json>(text);
  read_value<nlohmann::ordered_json>(text);
  return 0;
}
