#pragma once
// Nicknames of entities and the names waiting for their entity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "combat/data_storage.hpp"

namespace quorrix {

// `text` without Unicode white space at both ends.
std::string_view trim_name(std::string_view text);

// Gives `entity` the name under the nickname rules, inside the caller's write lock.
void set_nickname_locked(StorageData& d, EntityId entity, const std::string& name, bool forced);

std::optional<std::string> nickname_of(const DataStorage& storage, EntityId entity);
std::optional<EntityId> entity_of_nickname(const DataStorage& storage, std::string_view name);
// The server id stored for the trimmed nickname, 0 when none.
std::uint16_t server_id_of_nickname(const DataStorage& storage, std::string_view nickname);
std::uint16_t server_id_of_nickname_locked(const StorageData& d, std::string_view nickname);

}  // namespace quorrix
