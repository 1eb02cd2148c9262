/*
 * Collects the buff rows of one fight and writes them as JSON. build_fight_buffs takes the window
 * from the target's record and the fighters from the skill rows of its details, then hands both to
 * target_buff_tracks. That function fetches the spans and places each under the target, under a
 * fighter or nowhere. fight_buff_tracks reaches the same step from a list of actor summaries.
 */
#include "dps/fight_buffs.hpp"

#include <algorithm>

#include "base/arith.hpp"
#include "combat/buff_timelines.hpp"
#include "combat/data_storage.hpp"
#include "combat/summons.hpp"
#include "dps/dps_calculator.hpp"
#include "dps/target_details.hpp"
#include "records/json_writer.hpp"

namespace quorrix {

std::string FightBuffs::to_json() const {
  JsonWriter w;
  w.begin_object();
  w.key("targetId");
  w.value(target_id);
  w.key("startTimeMs");
  w.value(start_time_ms);
  w.key("durationMs");
  w.value(duration_ms);
  w.key("buffs");
  w.begin_array();
  for (const auto& b : buffs) b.write_json(w);
  w.end_array();
  w.end_object();
  return w.take();
}

std::vector<BuffTrack> target_buff_tracks(DataStorage& storage, std::uint32_t target, std::int64_t from,
                                          std::int64_t to, const std::unordered_set<std::uint32_t>& actors) {
  std::unordered_set<std::uint32_t> fighters;
  for (std::uint32_t a : actors) {
    // Ids are read as signed here, so 0 and values above 2147483647 are dropped.
    if (static_cast<std::int32_t>(a) > 0) fighters.insert(a);
  }
  std::unordered_set<std::uint32_t> entities = fighters;
  // The target joins the entities to fetch but not the fighters, so its own effects are read
  // without its summons passing the fighter test below.
  entities.insert(target);

  const auto spans = build_buff_tracks(storage, from, to, entities);
  const auto owners = storage.copy_summon_owners();
  auto root = [&](std::int32_t id) { return resolve_summon_owner(id, owners); };
  // A fight whose first and last hit share one millisecond has an empty window and yields no rows.
  if (from >= to) return {};

  const auto on_target = static_cast<std::int32_t>(target);
  return buff_rows_over_window(spans, from, to, [&](const BuffSpan& span) -> std::optional<BuffRowPlace> {
    const auto entity = static_cast<std::int32_t>(span.entity);
    // Tested before the owner lookup, so the target's effects always stay under its own id.
    if (entity == on_target) return BuffRowPlace{on_target, false};
    const std::int32_t owner = root(entity);
    // A summon of the target is not one of the fighters.
    if (owner == on_target || fighters.empty() || !fighters.contains(static_cast<std::uint32_t>(owner))) {
      return std::nullopt;
    }
    // The flag marks a summon's effect: entity 200 owned by fighter 100 gives row 100 with true,
    // and 100 itself gives false.
    return BuffRowPlace{owner, entity != owner};
  });
}

std::vector<BuffTrack> fight_buff_tracks(DataStorage& storage, std::uint32_t target, std::int64_t from,
                                         std::int64_t to, const std::vector<DetailsActorSummary>& actors) {
  std::unordered_set<std::uint32_t> ids;
  for (const auto& a : actors) {
    // The sign is checked before the cast, which would turn -1 into 4294967295.
    if (a.actor_id > 0) ids.insert(static_cast<std::uint32_t>(a.actor_id));
  }
  return target_buff_tracks(storage, target, from, to, ids);
}

std::optional<FightBuffs> build_fight_buffs(DpsCalculator& calc, std::uint32_t target) {
  DataStorage& storage = *calc.reads().storage();
  const auto record = storage.target_record_of(target);
  if (!record) return std::nullopt;
  const std::int64_t from = record->first_hit_ms;
  // The end is never before the start, so the duration cannot be negative.
  const std::int64_t to = std::max(record->last_hit_ms, from);
  const TargetDetailsResponse details = build_target_details(calc, target, std::nullopt, true);
  std::unordered_set<std::uint32_t> actors;
  // An actor with several skill rows is kept once by the set.
  for (const auto& row : details.skills) actors.insert(static_cast<std::uint32_t>(row.actor_id));
  FightBuffs out;
  out.target_id = static_cast<std::int32_t>(target);
  out.start_time_ms = from;
  out.duration_ms = saturating_sub(to, from);
  out.buffs = target_buff_tracks(storage, target, from, to, actors);
  return out;
}

}  // namespace quorrix
