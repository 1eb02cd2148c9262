/*
 * Turns a file of at most kMaxGameDataFileBytes into text, answering none when reading fails or
 * UTF-8 is invalid.
 */
#include "gamedata/game_data_file.hpp"

#include "base/data_file.hpp"
#include "base/name_text.hpp"

namespace quorrix {

std::optional<std::string> read_game_data_file(const std::filesystem::path& path) {
  auto text = read_placed_file(path, kMaxGameDataFileBytes);
  if (!text || !is_valid_utf8(std::string_view(*text))) return std::nullopt;
  return std::move(*text);
}

}  // namespace quorrix
