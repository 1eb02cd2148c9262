#pragma once
// Reads a small file of the application data folder without trusting what
// stands there: no link is followed in the last component, a FIFO or device
// never blocks, and only a regular file up to `max_bytes` is read.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace quorrix::app {

Result<std::string> read_small_data_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace quorrix::app
