#include "records/buff_track.hpp"

#include <array>

#include "records/json_reader.hpp"

namespace quorrix {
namespace {

using json_detail::field;
using json_detail::Presence;

const std::array<json_detail::Field<BuffTrack>, 8> kFields{{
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

namespace json_detail {
Status read_value(Cursor& c, BuffTrack& v) { return read_struct<BuffTrack>(c, v, "BuffTrack", kFields); }
}  // namespace json_detail

void BuffTrack::write_json(JsonWriter& w) const { json_detail::write_struct<BuffTrack>(w, *this, kFields); }

QX_DEFINE_RECORD_JSON(BuffTrack)

}  // namespace quorrix
