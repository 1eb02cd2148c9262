/*
 * Maps BuffTrack to JSON through one field table that the generated reader and writer share.
 */
#include "records/buff_track.hpp"

#include <array>

#include "records/json_reader.hpp"

namespace quorrix {
namespace {

using namespace json_detail;

// `by` is the last required entry, at index 3, so the array form needs at least four elements;
// three fail with "invalid length 3".
const std::array<Field<BuffTrack>, 8> kFields{{
    field<&BuffTrack::on>("on", Presence::Required),
    field<&BuffTrack::summon>("summon", Presence::OmitDefault),
    field<&BuffTrack::id>("id", Presence::Required),
    field<&BuffTrack::by>("by", Presence::Required),
    field<&BuffTrack::skill>("skill", Presence::OmitDefault),
    field<&BuffTrack::passive>("passive", Presence::OmitDefault),
    field<&BuffTrack::segs>("segs", Presence::OmitDefault),
    field<&BuffTrack::up>("up", Presence::Defaulted),
}};

}  // namespace

QX_DEFINE_RECORD_FIELDS_JSON(BuffTrack, kFields)

}  // namespace quorrix
