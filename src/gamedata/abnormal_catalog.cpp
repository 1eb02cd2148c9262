// Stack limits from abnormals.json. The page reads the same file for its icons;
// only the stack counts matter here.
#include <nlohmann/json.hpp>

#include <limits>

#include "base/ordered_json.hpp"
#include "gamedata/abnormal_catalog.hpp"
#include "gamedata/game_data_file.hpp"

namespace quorrix {
namespace {

// Decimal u32 with an optional leading "+"; leading zeros are fine, overflow is not.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A JSON integer in 0..u32 max; fractions (3.0), negatives and other types are not.
std::optional<std::uint32_t> parse_stacks(const nlohmann::ordered_json& member) {
  if (!member.is_object()) return std::nullopt;
  auto it = member.find("stacks");
  if (it == member.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

AbnormalCatalog load_abnormal_catalog(std::string_view text) {
  AbnormalCatalog catalog;
  // Document order matters: a later member with the same id replaces an earlier one.
  const auto root = parse_ordered_json(text);
  if (!root.is_object()) return catalog;
  auto abnormals = root.find("abnormals");
  if (abnormals == root.end() || !abnormals->is_object()) return catalog;
  for (const auto& [key, value] : abnormals->items()) {
    auto id = parse_id(key);
    if (!id) continue;
    auto stacks = parse_stacks(value);
    if (!stacks) continue;
    catalog[*id] = *stacks;
  }
  return catalog;
}

std::optional<AbnormalCatalog> read_abnormal_catalog_file(const std::string& game_data_dir) {
  auto text = read_game_data_file(std::filesystem::path(game_data_dir) / "abnormals.json");
  if (!text) return std::nullopt;
  return load_abnormal_catalog(*text);
}

}  // namespace quorrix
