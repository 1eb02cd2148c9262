#include "combat/nicknames.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "combat/reidentification.hpp"
#include "logging/logger.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::combat::data_storage";

bool space_at(std::string_view s, std::int32_t i, std::int32_t* next) {
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
  *next = i;
  return c >= 0 && u_isUWhiteSpace(c);
}
}  // namespace

std::string_view trim_name(std::string_view s) {
  std::int32_t begin = 0;
  while (begin < static_cast<std::int32_t>(s.size())) {
    std::int32_t next;
    if (!space_at(s, begin, &next)) break;
    begin = next;
  }
  std::int32_t end = static_cast<std::int32_t>(s.size());
  while (end > begin) {
    std::int32_t start = end;
    UChar32 c;
    U8_PREV(s.data(), begin, start, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Minimal form for the damage path and the roster resolution, which only name
// entities that have no nickname yet: no competing-name rules and no eviction of
// another holder of the name.
void set_nickname_locked(StorageData& d, EntityId entity, const std::string& name, bool forced) {
  auto it = d.nicknames.find(entity);
  if (it == d.nicknames.end()) {
    logging::trace(kLog, "Nickname: setting '{}' for {}{}", name, entity, forced ? " (forced)" : "");
  } else if (it->second == name) {
    if (d.local_player_nickname && trim_name(*d.local_player_nickname) == trim_name(name)) {
      d.local_player_id = static_cast<std::int32_t>(entity);
    }
    return;
  }
  d.nicknames[entity] = name;
  ++d.names_generation;
  if (!d.confirmed_summons.contains(entity)) {
    d.summon_owners.erase(entity);
    if (d.players.insert(entity).second) refresh_player_tables_locked(d);
  }
  if (d.local_player_nickname && trim_name(*d.local_player_nickname) == trim_name(name)) {
    d.local_player_id = static_cast<std::int32_t>(entity);
  }
}

std::optional<std::string> nickname_of(const DataStorage& storage, EntityId entity) {
  auto d = storage.read();
  auto it = d->nicknames.find(entity);
  if (it == d->nicknames.end()) return std::nullopt;
  return it->second;
}

std::optional<EntityId> entity_of_nickname(const DataStorage& storage, std::string_view name) {
  auto d = storage.read();
  for (const auto& [entity, nickname] : d->nicknames) {
    if (nickname == name) return entity;
  }
  return std::nullopt;
}

std::uint16_t server_id_of_nickname_locked(const StorageData& d, std::string_view nickname) {
  auto it = d.nickname_servers.find(std::string(trim_name(nickname)));
  return it == d.nickname_servers.end() ? 0 : it->second;
}

std::uint16_t server_id_of_nickname(const DataStorage& storage, std::string_view nickname) {
  return server_id_of_nickname_locked(*storage.read(), nickname);
}

}  // namespace quorrix
