// Console log filter directives (the environment variable's syntax) against
// every level and a target taken from the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/logger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view directives = input.substr(0, nul);
  const std::string_view target =
      nul == std::string_view::npos ? "quorrix_dps_meter_lib::history::fight_history" : input.substr(nul + 1);
  using quorrix::logging::Level;
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
    (void)quorrix::logging::filter_passes(directives, level, target);
  return 0;
}
