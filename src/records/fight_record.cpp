/*
 * Holds two field tables, one for a whole fight and one for its row in the history list, from
 * which the macros generate reading and writing. The data they share has the same keys in both.
 */
#include "records/fight_record.hpp"

#include <array>

#include "records/json_reader.hpp"

namespace quorrix {
namespace {

using namespace json_detail;

using F = FightRecord;
// The reader marks the fields it has seen in a 64-bit mask, one bit per index, so a table must
// stay within 64 entries.
const std::array<Field<F>, 16> kRecordFields{{
    field<&F::id>("id", kReq),
    field<&F::boss_name>("bossName", kReq),
    field<&F::target_id>("targetId", kReq),
    field<&F::start_time_ms>("startTimeMs", kReq),
    field<&F::duration_ms>("durationMs", kReq),
    field<&F::total_damage>("totalDamage", kReq),
    field<&F::jobs>("jobs", kReq),
    field<&F::job_ids>("jobIds", kDef),
    field<&F::details>("details", kReq),
    field<&F::actors>("actors", kReq),
    field<&F::is_train>("isTrain", kDef),
    field<&F::app_version>("appVersion", kDef),
    field<&F::mob_code>("mobCode", kDef),
    field<&F::dungeon_id>("dungeonId", kDef),
    field<&F::server_id>("serverId", kDef),
    field<&F::buffs>("buffs", Presence::OmitDefault),
}};

using S = FightSummary;
// Fight members without an entry here, such as `details`, are skipped whole by key. The array form
// cannot be shared that way: element 8 is `details` in a fight but `isTrain` here.
const std::array<Field<S>, 14> kSummaryFields{{
    field<&S::id>("id", kReq),
    field<&S::boss_name>("bossName", kReq),
    field<&S::target_id>("targetId", kReq),
    field<&S::start_time_ms>("startTimeMs", kReq),
    field<&S::duration_ms>("durationMs", kReq),
    field<&S::total_damage>("totalDamage", kReq),
    field<&S::jobs>("jobs", kReq),
    field<&S::job_ids>("jobIds", kDef),
    field<&S::is_train>("isTrain", kDef),
    field<&S::is_live>("isLive", kDef),
    field<&S::app_version>("appVersion", kDef),
    field<&S::mob_code>("mobCode", kDef),
    field<&S::dungeon_id>("dungeonId", kDef),
    field<&S::member_jobs>("memberJobs", kDef),
}};

}  // namespace

// The vector overload of write_value calls write_json on each element.
std::string FightSummary::list_to_json(const std::vector<FightSummary>& list) {
  JsonWriter w(JsonLayout::Compact);
  json_detail::write_value(w, list);
  return w.take();
}

QX_DEFINE_RECORD_FIELDS_JSON(FightRecord, kRecordFields)
QX_DEFINE_RECORD_FIELDS_JSON(FightSummary, kSummaryFields)

}  // namespace quorrix
