/*
 * Ties JSON member names to struct fields through one constant table per record type, then passes
 * each table with its struct to a macro. The response nests the other two types: skills and
 * healSkills both hold DetailSkillEntry rows, so kSkillFields serves both, and pingHistory holds
 * PingPoint rows.
 */
#include "records/target_details.hpp"

#include <array>

#include "records/json_reader.hpp"

namespace quorrix {
namespace {

using namespace json_detail;

// The array size must match the entries: too many fail to compile, too few leave value-initialised
// entries at the end.
const std::array<Field<PingPoint>, 2> kPingFields{{
    field<&PingPoint::ts_ms>("tsMs", kReq),
    field<&PingPoint::ping_ms>("pingMs", kReq),
}};

using S = DetailSkillEntry;
// The third argument on regeneration and perfectBlock is the earlier name that reading still
// accepts. Note that regen and regeneration are separate fields, and that double_hit differs from
// its JSON name because double is a C++ keyword.
const std::array<Field<S>, 27> kSkillFields{{
    field<&S::actor_id>("actorId", kReq),
    field<&S::code>("code", kReq),
    field<&S::name>("name", kReq),
    field<&S::time>("time", kReq),
    field<&S::dmg>("dmg", kReq),
    field<&S::multi_hit_count>("multiHitCount", kReq),
    field<&S::multi_hit_damage>("multiHitDamage", kReq),
    field<&S::multi_hit_hits>("multiHitHits", kDef),
    field<&S::min_dmg>("minDmg", kDef),
    field<&S::max_dmg>("maxDmg", kDef),
    field<&S::crit>("crit", kReq),
    field<&S::shield_block>("shieldBlock", kDef),
    field<&S::parry>("parry", kReq),
    field<&S::back>("back", kReq),
    field<&S::frontal>("frontal", kDef),
    field<&S::perfect>("perfect", kReq),
    field<&S::double_hit>("double", kReq),
    field<&S::iron_wall>("ironWall", kDef),
    field<&S::regeneration>("regeneration", kDef, "smite"),
    field<&S::perfect_block>("perfectBlock", kDef, "powershard"),
    field<&S::miss>("miss", kDef),
    field<&S::resist>("resist", kDef),
    field<&S::regen>("regen", kReq),
    field<&S::job>("job", kDef),
    field<&S::is_dot>("isDot", kDef),
    field<&S::hit_timestamps>("hitTimestamps", kDef),
    field<&S::specs>("specs", kDef),
}};

using T = TargetDetailsResponse;
const std::array<Field<T>, 8> kTargetFields{{
    field<&T::target_id>("targetId", kReq),
    field<&T::max_hp>("maxHp", kDef),
    field<&T::total_target_damage>("totalTargetDamage", kReq),
    field<&T::battle_time>("battleTime", kReq),
    field<&T::start_time>("startTime", kDef),
    field<&T::skills>("skills", kReq),
    field<&T::ping_history>("pingHistory", kDef),
    field<&T::heal_skills>("healSkills", kDef),
}};

}  // namespace

// The tables have internal linkage, so these lines must stay in the same source file as them.
QX_DEFINE_RECORD_FIELDS_JSON(PingPoint, kPingFields)
QX_DEFINE_RECORD_FIELDS_JSON(DetailSkillEntry, kSkillFields)
QX_DEFINE_RECORD_FIELDS_JSON(TargetDetailsResponse, kTargetFields)

}  // namespace quorrix
