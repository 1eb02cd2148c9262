#pragma once
// The local player's identity as the readers see it.
#include <cstdint>
#include <optional>
#include <string>

#include "combat/data_storage.hpp"

namespace quorrix {

// The local player's entity id widened with its sign; compare its low 32 bits.
std::optional<std::int64_t> local_player(const DataStorage& storage);
std::optional<std::string> local_nickname(const DataStorage& storage);

}  // namespace quorrix
