// --dump targets: per target the totals and per actor damage, hits and class.
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "combat/data_storage.hpp"
#include "replay.hpp"

namespace meterdev {
namespace {

// Turns the stored targets into one JSON object keyed by target id, with the actors of each target
// keyed by their own ids. It works on a snapshot and a nickname copy taken at the start, and walks
// them through sorted maps of pointers, because ordered_json keeps the order of insertion.
quorrix::Result<std::string> dump_targets(ReplayContext& ctx) {
  const auto targets = ctx.storage->snapshot_targets();
  const auto nicknames = ctx.storage->copy_nicknames();
  // Sorted ids keep the output stable from run to run.
  const std::map<quorrix::EntityId, const quorrix::TargetRecord*> sorted = [&] {
    std::map<quorrix::EntityId, const quorrix::TargetRecord*> m;
    // The map points into targets, which must stay alive and unchanged while it is used.
    for (const auto& [id, record] : targets) m[id] = &record;
    return m;
  }();

  nlohmann::ordered_json out_targets = nlohmann::ordered_json::object();
  for (const auto& [id, record] : sorted) {
    nlohmann::ordered_json actors = nlohmann::ordered_json::object();
    // Sorting by number puts 9 before 10, which sorting the text keys would not.
    std::map<quorrix::EntityId, const quorrix::ActorStats*> rows;
    for (const auto& [actor, stats] : record->actors) rows[actor] = &stats;
    for (const auto& [actor, stats] : rows) {
      // Hits are summed over the actor's skills: 3 and 4 give 7.
      std::int64_t hits = 0;
      for (const auto& [key, skill] : stats->skills) hits += skill.hits;
      nlohmann::ordered_json row;
      row["damage"] = stats->damage;
      row["hits"] = hits;
      row["classId"] = stats->class_id;
      if (auto it = nicknames.find(actor); it != nicknames.end()) row["nickname"] = it->second;
      actors[std::to_string(actor)] = std::move(row);
    }
    nlohmann::ordered_json t;
    t["totalDamage"] = record->total_damage;
    t["firstHitMs"] = record->first_hit_ms;
    t["lastHitMs"] = record->last_hit_ms;
    t["actors"] = std::move(actors);
    out_targets[std::to_string(id)] = std::move(t);
  }
  nlohmann::ordered_json out;
  out["targets"] = std::move(out_targets);
  out["events"] = ctx.storage->damage_generation.load();
  // Invalid UTF-8, in a nickname for instance, is replaced; the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

DumpRegistrar reg("targets", dump_targets);

}  // namespace
}  // namespace meterdev
