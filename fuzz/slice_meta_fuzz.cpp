// Slice status text through the strict reader: whatever it reads must write
// back to text that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "share/slice_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto meta = quorrix::SliceMeta::from_json(text);
  const auto back = quorrix::SliceMeta::from_json(meta.to_json());
  if (!(back == meta)) std::abort();
  return 0;
}
