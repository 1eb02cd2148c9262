#include "gamedata/dot_skills.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quorrix {

std::unordered_set<std::uint32_t> read_dot_ids(const std::filesystem::path& game_data_dir) {
  std::unordered_set<std::uint32_t> ids;
  std::ifstream in(game_data_dir / "dot_skill_ids.json", std::ios::binary);
  if (!in) return ids;
  std::stringstream text;
  text << in.rdbuf();
  const auto root = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return ids;
  for (const auto& v : root) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) ids.insert(v.get<std::uint32_t>());
  }
  return ids;
}

}  // namespace quorrix
