#pragma once
// The skills whose periodic damage counts (dot_skill_ids.json of the game data folder).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_set>

namespace quorrix {

// The ids of the JSON array of unsigned 32-bit integers in the folder's
// dot_skill_ids.json; none when the file is missing, unreadable or anything else
// (an element that is no such integer included).
std::optional<std::unordered_set<std::uint32_t>> read_dot_ids(const std::filesystem::path& game_data_dir);

}  // namespace quorrix
