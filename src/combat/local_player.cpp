#include "combat/local_player.hpp"

namespace quorrix {

std::optional<std::int64_t> local_player(const DataStorage& storage) { return storage.read()->local_player_id; }
std::optional<std::string> local_nickname(const DataStorage& storage) { return storage.read()->local_player_nickname; }

}  // namespace quorrix
