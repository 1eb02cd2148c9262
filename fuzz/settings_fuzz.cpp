// Settings text and the earlier store's properties text. A settings file that
// reads must write back to text that reads to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorrix::config::parse_properties(text);
  const auto values = quorrix::config::parse_settings(text);
  if (!values) return 0;
  const auto again = quorrix::config::parse_settings(quorrix::config::serialize_settings(*values));
  if (!again || *again != *values) std::abort();
  return 0;
}
