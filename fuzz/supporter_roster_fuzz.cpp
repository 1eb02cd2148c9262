// Roster files through the parser, then queries of every kind against what it
// read, with names and ids taken from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "dps/supporter_roster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto roster = quorrix::supporters::parse_supporter_roster(std::span(data, size));
  if (!roster) return 0;
  std::uint64_t id = 0;
  std::memcpy(&id, data + (size >= 16 ? size - 8 : 0), std::min<std::size_t>(size, 8));
  const std::string_view name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 24));
  for (std::uint16_t server : {std::uint16_t{0}, std::uint16_t{21}})
    (void)quorrix::supporters::is_supporter(*roster, name, id, server);
  return 0;
}
