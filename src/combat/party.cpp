#include "combat/party.hpp"

#include <map>
#include <string>

#include "combat/nicknames.hpp"

namespace quorrix {

// Minimal form: the roster resolution by class is completed with the party roster.
void resolve_roster_by_class_locked(StorageData& d) { (void)d; }

std::uint16_t local_server_id(const DataStorage& storage) {
  auto d = storage.read();
  const std::string trimmed(d->local_player_nickname ? trim_name(*d->local_player_nickname) : std::string_view{});
  if (!trimmed.empty()) {
    if (auto it = d->nickname_servers.find(trimmed); it != d->nickname_servers.end()) return it->second;
    if (d->self_server_id != 0) return d->self_server_id;
    if (auto row = d->party_rows.find(trimmed); row != d->party_rows.end() && row->second.server_id != 0) {
      return row->second.server_id;
    }
  } else if (d->self_server_id != 0) {
    return d->self_server_id;
  }
  std::map<std::uint16_t, int> counts;  // ordered: the lowest id wins a tie
  for (const auto& [name, row] : d->party_rows) {
    if (row.server_id != 0) ++counts[row.server_id];
  }
  std::uint16_t best = 0;
  int best_count = 0;
  for (const auto& [id, count] : counts) {
    if (count > best_count) {
      best = id;
      best_count = count;
    }
  }
  return best;
}

void install_supporter_roster(DataStorage& storage, SupporterRoster roster) {
  auto handle = std::make_shared<const SupporterRoster>(std::move(roster));
  SupporterRosterHandle previous;
  {
    auto d = storage.write();
    previous = std::exchange(d->supporter_roster, std::move(handle));
  }
}

}  // namespace quorrix
