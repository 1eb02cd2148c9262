/*
 * Decodes a frame by its length varint, then its opcode, then the layout that opcode selects.
 * Single records, removals and own-entity markers must use up the frame exactly, while a full list
 * is searched for because its start is not known. A layout that fails its checks gives an event of
 * kind None, not an error. Both entry points share decode_abnormal_body; decode_abnormal_frame
 * also reports entities that are gone and map loads.
 */
#include "decode/messages/abnormal.hpp"

#include "base/byte_reader.hpp"

namespace quorrix {
namespace {

// The bits are kept as they are, so eight 0xFF bytes read as -1, the duration of a permanent
// abnormal in a full list.
std::optional<std::int64_t> read_i64(StreamReader& c) {
  auto v = c.u64_le();
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Opcode position: just after the frame-length varint.
std::optional<std::size_t> body_start(Bytes m) {
  auto length = read_varint_at(m, 0);
  if (!length) return std::nullopt;
  return length->length;
}

// 0x382A (applied, with its marker byte) and 0x382B (updated).
std::optional<AbnormalRecord> decode_single(StreamReader c, bool has_marker) {
  AbnormalRecord r;
  auto entity = c.varint();
  if (!entity) return std::nullopt;
  if (has_marker) {
    auto marker = c.u8();
    if (!marker || *marker != 1) return std::nullopt;
  }
  auto flags = c.u8();
  // Each read runs only if the one before it gave a value, so a failure carries down the chain and
  // the test of the level covers them all.
  auto instance = flags ? c.varint() : std::nullopt;
  auto id = instance ? c.u32_le() : std::nullopt;
  auto duration = id ? read_i64(c) : std::nullopt;
  auto end = duration ? read_i64(c) : std::nullopt;
  auto caster = end ? c.varint() : std::nullopt;
  auto level = caster ? c.u8() : std::nullopt;
  if (!level) return std::nullopt;
  if (*flags & 0x02) {
    auto skill = c.u32_le();
    if (!skill) return std::nullopt;
    r.skill = *skill;
  }
  // The 13 bytes are passed over unread. A byte missing or left over means the layout was misread,
  // and the record is refused.
  if (!c.skip(13) || !c.at_end()) return std::nullopt;
  r.entity = *entity;
  r.instance = *instance;
  r.abnormal_id = *id;
  r.duration = *duration;
  r.end = *end;
  // A negative duration means none, and then the end is not flagged either, though both raw values
  // are still stored.
  r.has_duration = *duration >= 0;
  r.has_end = r.has_duration && *end != kAbnormalNeverEnds;
  r.caster = *caster;
  r.level = *level;
  return r;
}

// All or nothing: one unreadable item or a leftover byte drops the whole event. A count of 0 with
// nothing after it is still a valid removal with an empty list.
std::optional<AbnormalEvent> decode_removals(StreamReader c) {
  AbnormalEvent ev;
  ev.kind = AbnormalEventKind::Removed;
  auto entity = c.varint();
  auto count = entity ? c.u8() : std::nullopt;
  if (!count) return std::nullopt;
  ev.entity = *entity;
  for (unsigned i = 0; i < *count; ++i) {
    AbnormalRemoval item;
    auto flags = c.u8();
    auto instance = flags ? c.varint() : std::nullopt;
    auto status = instance ? c.u8() : std::nullopt;
    if (!status) return std::nullopt;
    item.instance = *instance;
    item.status = *status;
    // Only when all three low bits are set does the item carry more: a varint that is dropped, the
    // skill, and 4 skipped bytes.
    if ((*flags & 7) == 7) {
      if (!c.varint()) return std::nullopt;
      auto skill = c.u32_le();
      if (!skill || !c.skip(4)) return std::nullopt;
      item.removing_skill = *skill;
    }
    ev.removals.push_back(item);
  }
  if (!c.at_end()) return std::nullopt;
  return ev;
}

// 0x3649 / 0x364A: a count of 6-byte items, then exactly 8 bytes.
bool own_marker_tail(StreamReader c) {
  auto count = c.u8();
  // A count of 2 asks for exactly 2 * 6 + 8 = 20 more bytes. The reader is a copy, so the caller's
  // position does not move.
  return count && c.skip(static_cast<std::size_t>(*count) * 6 + 8) && c.at_end();
}

// A full-list record that checks out at q, and the position just after it.
struct ListRecord {
  AbnormalRecord record;
  std::size_t after = 0;
};

// Checks value ranges as well as layout, since the search tries it at offsets where no record need
// stand.
std::optional<ListRecord> plausible_record(Bytes m, std::size_t q, std::uint32_t entity) {
  StreamReader c(m, q);
  auto flags = c.u8();
  if (!flags || (*flags != 0x10 && *flags != 0x11 && *flags != 0x13)) return std::nullopt;
  auto instance = c.varint();
  auto id = instance ? c.u32_le() : std::nullopt;
  if (!id || *id < 1 || *id > 999'999'999) return std::nullopt;
  auto duration = read_i64(c);
  auto end = duration ? read_i64(c) : std::nullopt;
  if (!end) return std::nullopt;
  // As unsigned numbers, negative values become huge, so the upper bounds below refuse them too.
  const auto ud = static_cast<std::uint64_t>(*duration);
  const auto ue = static_cast<std::uint64_t>(*end);
  const bool permanent = *duration == -1 && *end == kAbnormalNeverEnds;
  // End minus duration is the start, which must not lie before the earliest time either: an end
  // 30,000 after that time with a duration of 60,000 is refused. The earlier tests put the end
  // above the longest duration, so the subtraction cannot wrap.
  const bool timed = ud <= static_cast<std::uint64_t>(kAbnormalLongest) &&
                     ue >= static_cast<std::uint64_t>(kAbnormalEarliest) &&
                     ue < static_cast<std::uint64_t>(kAbnormalNeverEnds) &&
                     ue - ud >= static_cast<std::uint64_t>(kAbnormalEarliest);
  if (!permanent && !timed) return std::nullopt;
  std::uint32_t caster = 0;
  // Unlike in the single messages, the caster is present only with this bit; without it the caster
  // stays 0.
  if (*flags & 0x01) {
    auto v = c.varint();
    if (!v) return std::nullopt;
    caster = *v;
  }
  auto level = c.u8();
  if (!level) return std::nullopt;
  ListRecord out;
  if (*flags & 0x02) {
    auto skill = c.u32_le();
    if (!skill) return std::nullopt;
    out.record.skill = *skill;
  }
  out.record.has_duration = out.record.has_end = timed;
  out.record.duration = *duration;
  out.record.end = *end;
  out.record.entity = entity;
  out.record.instance = *instance;
  out.record.abnormal_id = *id;
  out.record.caster = caster;
  out.record.level = *level;
  out.after = c.pos();
  return out;
}

bool trailer_at(Bytes m, std::size_t q, std::uint16_t opcode) {
  if (opcode == 0x3641) return pair_at(m, q, 0x07, 0x02);
  return read_u8(m, q) == 0x0F;
}

// The list is found by search: a count byte, then records separated by 12- or
// 13-byte gaps, then the trailer. Only a start with exactly one way through counts.
std::optional<std::vector<AbnormalRecord>> search_list(Bytes m, std::size_t body, std::uint32_t entity,
                                                       std::uint16_t opcode) {
  struct Path {
    std::vector<AbnormalRecord> records;
    std::size_t pos;
  };
  // Each byte after the entity id is tried as the count, and the first start that gives a single
  // complete path wins.
  for (std::size_t p = body; p < m.size(); ++p) {
    const unsigned n = m[p];
    if (n < 1 || !plausible_record(m, p + 1, entity)) continue;
    std::vector<Path> paths{{{}, p + 1}};
    bool gave_up = false;
    for (unsigned i = 1; i <= n && !gave_up; ++i) {
      std::vector<Path> next;
      for (const auto& path : paths) {
        auto rec = plausible_record(m, path.pos, entity);
        if (!rec) continue;
        // Both gaps are followed, so one path can split in two. The gap must lead to another
        // plausible record or, after the last record, to the trailer.
        for (std::size_t gap : {std::size_t{12}, std::size_t{13}}) {
          const std::size_t q = rec->after + gap;
          const bool keep = i < n ? plausible_record(m, q, entity).has_value() : trailer_at(m, q, opcode);
          if (!keep) continue;
          Path extended{path.records, q};
          extended.records.push_back(rec->record);
          next.push_back(std::move(extended));
        }
      }
      paths = std::move(next);
      // Paths can double with each record, so more than 4 left after a step ends this start and
      // bounds the work.
      if (paths.empty() || paths.size() > 4) gave_up = true;
    }
    // Two complete paths would be two readings of the same bytes, so neither is taken and the
    // search moves on.
    if (!gave_up && paths.size() == 1) return std::move(paths.front().records);
  }
  return std::nullopt;
}

// The event of a message whose opcode `op` stands at `start`. Inlined, so that the
// many frames whose opcode has no case here cost no call.
[[gnu::always_inline]] inline AbnormalEvent decode_abnormal_body(Bytes message, std::size_t start, std::uint16_t op) {
  AbnormalEvent none;
  StreamReader c(message, start + 2);
  switch (op) {
    case 0x382A:
    case 0x382B: {
      auto r = decode_single(c, op == 0x382A);
      if (!r) return none;
      AbnormalEvent ev;
      ev.kind = op == 0x382A ? AbnormalEventKind::Applied : AbnormalEventKind::Updated;
      ev.entity = r->entity;
      ev.records.push_back(*r);
      return ev;
    }
    case 0x382C:
      return decode_removals(c).value_or(none);
    case 0x364A: {
      auto entity = c.varint();
      if (!entity || !own_marker_tail(c)) return none;
      AbnormalEvent ev;
      ev.kind = AbnormalEventKind::OwnMarker;
      ev.own_entity = *entity;
      return ev;
    }
    case 0x3649: {
      // This marker has two bytes where 0x364A has the entity id, so own_entity stays empty.
      if (!c.skip(2) || !own_marker_tail(c)) return none;
      AbnormalEvent ev;
      ev.kind = AbnormalEventKind::OwnMarker;
      return ev;
    }
    case 0x3633:
    case 0x3641:
    case 0x3645: {
      auto entity = c.varint();
      if (!entity) return none;
      // The search starts after the entity id, so that the id's own bytes are not tried as a
      // count.
      auto records = search_list(message, c.pos(), *entity, op);
      if (!records) return none;
      AbnormalEvent ev;
      ev.kind = AbnormalEventKind::FullList;
      ev.entity = *entity;
      ev.own_list = op == 0x3633;
      ev.records = std::move(*records);
      return ev;
    }
    default:
      return none;
  }
}

}  // namespace

AbnormalEvent decode_abnormal_message(std::span<const std::uint8_t> message) {
  auto start = body_start(message);
  if (!start) return {};
  auto op = read_u16_le(message, *start);
  if (!op) return {};
  return decode_abnormal_body(message, *start, *op);
}

AbnormalFrame decode_abnormal_frame(std::span<const std::uint8_t> message) {
  AbnormalFrame out;
  auto start = body_start(message);
  if (!start) return out;
  out.kind = AbnormalFrame::Kind::Other;
  auto op = read_u16_le(message, *start);
  // With no room for an opcode, op is empty and equals neither value, so the frame ends as an
  // Event whose event has kind None.
  if (op == 0x3642) {
    StreamReader c(message, *start + 2);
    auto entity = c.varint();
    // Read only to reach the state behind it.
    auto unused = entity ? c.varint() : std::nullopt;
    auto state = unused ? c.varint() : std::nullopt;
    if (state && (*state == 3 || *state == 7)) {
      out.kind = AbnormalFrame::Kind::Gone;
      out.entity = *entity;
    }
    return out;
  }
  if (op == 0x3621) {
    out.kind = AbnormalFrame::Kind::MapLoad;
    return out;
  }
  // Set for every remaining opcode, even one that has no abnormal layout, so a caller must check
  // the kind of the event as well.
  out.kind = AbnormalFrame::Kind::Event;
  if (op) out.event = decode_abnormal_body(message, *start, *op);
  return out;
}

}  // namespace quorrix
