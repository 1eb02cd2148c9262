// --dump identity: who is who after the replay: the local player, nicknames,
// summon owners, the party roster, map and dungeon.
#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "combat/data_storage.hpp"
#include "replay.hpp"

namespace meterdev {
namespace {

using Json = nlohmann::ordered_json;

template <class T> Json or_null(const std::optional<T>& v) { return v ? Json(*v) : Json(nullptr); }

quorrix::Result<std::string> dump_identity(ReplayContext& ctx) {
  auto d = ctx.storage->read();
  Json out;
  out["localPlayerId"] = or_null(d->local_player_id);
  out["localNickname"] = or_null(d->local_player_nickname);
  // Sorted ids and rows keep the output stable from run to run.
  Json nicknames = Json::object();
  for (const auto& [id, name] : std::map(d->nicknames.begin(), d->nicknames.end())) nicknames[std::to_string(id)] = name;
  out["nicknames"] = std::move(nicknames);
  Json owners = Json::object();
  for (const auto& [summon, owner] : std::map(d->summon_owners.begin(), d->summon_owners.end()))
    owners[std::to_string(summon)] = owner;
  out["summonOwners"] = std::move(owners);
  std::vector<const quorrix::PartyRow*> rows;
  for (const auto& [name, row] : d->party_rows) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return std::tie(a->slot, a->name) < std::tie(b->slot, b->name); });
  Json party = Json::array();
  for (const auto* row : rows) {
    Json r;
    r["name"] = row->name;
    r["classId"] = row->class_id;
    r["serverId"] = row->server_id;
    r["slot"] = row->slot;
    r["dbid"] = row->dbid;
    party.push_back(std::move(r));
  }
  out["partyRows"] = std::move(party);
  out["mapId"] = or_null(d->map_id);
  out["dungeonId"] = d->dungeon_id;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

DumpRegistrar reg("identity", dump_identity);

}  // namespace
}  // namespace meterdev
