#include "gamedata/dot_skills.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quorrix {

std::optional<std::unordered_set<std::uint32_t>> read_dot_ids(const std::filesystem::path& game_data_dir) {
  std::ifstream in(game_data_dir / "dot_skill_ids.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto root = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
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
