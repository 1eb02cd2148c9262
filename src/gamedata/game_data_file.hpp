#pragma once
// The one reader of the game data folder's files. The folder is searched in
// places the user controls (the working folder among them), so a file is taken
// only when it is a regular file of a bounded size, and a FIFO never holds up
// the start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorrix {

inline constexpr std::uint64_t kMaxGameDataFileBytes = 64ull * 1024 * 1024;

// The whole file as valid UTF-8 text; none when it is missing, no regular file,
// larger than the cap, unreadable or not UTF-8.
std::optional<std::string> read_game_data_file(const std::filesystem::path& path);

}  // namespace quorrix
