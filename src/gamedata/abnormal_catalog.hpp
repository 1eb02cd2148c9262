#pragma once
// The stack limits of abnormals.json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorrix {

// Abnormal id → maximum stack count; an absent id has no stack limit.
using AbnormalCatalog = std::unordered_map<std::uint32_t, std::uint32_t>;

// Reads the stack counts of abnormals.json. Never fails: what it cannot use it skips.
AbnormalCatalog load_abnormal_catalog(std::string_view text);
// abnormals.json of a game data folder; none when the file cannot be read (the
// tracker then keeps the catalogue it has).
std::optional<AbnormalCatalog> read_abnormal_catalog_file(const std::string& game_data_dir);

}  // namespace quorrix
