#pragma once
// The skills whose periodic damage counts (dot_skill_ids.json of the game data folder).
#include <cstdint>
#include <filesystem>
#include <unordered_set>

namespace quorrix {

// A JSON array of skill ids; empty when the file is unreadable or malformed.
std::unordered_set<std::uint32_t> read_dot_ids(const std::filesystem::path& game_data_dir);

}  // namespace quorrix
