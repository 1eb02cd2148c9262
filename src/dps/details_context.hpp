#pragma once
// The live fight as the details window first sees it: every target with damage
// per person, and the people with their classes. Nothing is masked here.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "combat/data_storage.hpp"
#include "records/actor_summary.hpp"

namespace quorrix {

class DpsCalculator;

struct DetailsTargetSummary {
  std::int32_t target_id = 0;
  std::string target_name;
  std::int32_t max_hp = 0;
  std::int64_t battle_time = 0;
  std::int64_t last_damage_time = 0;
  std::int32_t total_damage = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> actor_damage;  // row id → damage, ascending row id
};

struct DetailsContext {
  std::int32_t current_target_id = 0;
  std::vector<DetailsTargetSummary> targets;
  std::vector<DetailsActorSummary> actors;
};

DetailsContext build_details_context(DpsCalculator& calc);
Result<std::string> write_details_context(const DetailsContext& context);

// `jobId` number of a class (the leading digits of its skill codes); 0 for none.
std::int32_t job_id_of_class(ClassId id);

// Sums of the actor's own rows over every target: party heal, regen, damage and
// hits received.
void add_actor_totals(DetailsActorSummary& summary, std::uint32_t actor, const TargetMap& targets);

// The supporter mark of a name, with the server id of the name or else the local one.
bool supporter_mark(DataStorage& storage, const SupporterRoster& roster, const std::string& name,
                    std::uint64_t dbid);

}  // namespace quorrix
