#include "records/actor_summary.hpp"

#include <array>

#include "records/json_reader.hpp"

namespace quorrix {
namespace {

using json_detail::field;
using json_detail::Presence;
using A = DetailsActorSummary;

const std::array<json_detail::Field<A>, 14> kFields{{
    field<&A::actor_id>("actorId", Presence::Required),
    field<&A::nickname>("nickname", Presence::Required),
    field<&A::job>("job", Presence::Defaulted),
    field<&A::job_id>("jobId", Presence::Defaulted),
    field<&A::party_heal>("partyHeal", Presence::Defaulted),
    field<&A::regen>("regen", Presence::Defaulted),
    field<&A::damage_received>("damageReceived", Presence::Defaulted),
    field<&A::hits_received>("hitsReceived", Presence::Defaulted),
    field<&A::dbid>("dbid", Presence::Defaulted),
    field<&A::server_id>("serverId", Presence::Defaulted),
    field<&A::is_supporter>("isSupporter", Presence::Defaulted),
    field<&A::level>("level", Presence::Defaulted),
    field<&A::gear_score>("gearScore", Presence::Defaulted),
    field<&A::combat_power>("combatPower", Presence::Defaulted),
}};

}  // namespace

namespace json_detail {
Status read_value(Cursor& c, DetailsActorSummary& v) { return read_struct<A>(c, v, "DetailsActorSummary", kFields); }
}  // namespace json_detail

void DetailsActorSummary::write_json(JsonWriter& w) const { json_detail::write_struct<A>(w, *this, kFields); }

QX_DEFINE_RECORD_JSON(DetailsActorSummary)

}  // namespace quorrix
