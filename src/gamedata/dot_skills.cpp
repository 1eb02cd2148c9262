#include "gamedata/dot_skills.hpp"

#include <nlohmann/json.hpp>

#include "gamedata/game_data_file.hpp"

namespace quorrix {

std::optional<std::unordered_set<std::uint32_t>> read_dot_ids(const std::filesystem::path& game_data_dir) {
  auto text = read_game_data_file(game_data_dir / "dot_skill_ids.json");
  if (!text) return std::nullopt;
  const auto root = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_array()) return std::nullopt;
  std::unordered_set<std::uint32_t> ids;
  for (const auto& v : root) {
    // Non-negative integers parse as unsigned, so any other number is refused here.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    ids.insert(v.get<std::uint32_t>());
  }
  return ids;
}

}  // namespace quorrix
