/*
 * Binds the members of DetailsActorSummary to their JSON keys in one table, from which the macro
 * at the end generates both the strict reader and the writer.
 */
#include "records/actor_summary.hpp"

#include <array>

#include "records/json_reader.hpp"

namespace quorrix {
namespace {

using namespace json_detail;
using A = DetailsActorSummary;

// The order is the key order on output and the position order of the array form, so `[7,"A"]`
// reads as actor 7 named A with the rest defaulted.
const std::array<Field<A>, 14> kFields{{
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

QX_DEFINE_RECORD_FIELDS_JSON(DetailsActorSummary, kFields)

}  // namespace quorrix
