/*
 * Finds player and entity names in raw message bytes by the byte patterns around them. Three
 * scanners step through candidate positions and append names with their entity ids; each has a
 * short form that walks the buffer for its kind alone. The pattern scanner tries three layouts at
 * a position, and all of them pass their text through pattern_candidate. locate_name_fields joins
 * these scanners with the spawn, loot, identity, owner and party parsers and returns the byte
 * ranges of the name fields, sorted and without duplicates.
 */
#include "decode/messages/name_records.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "decode/messages/field_range.hpp"
#include "decode/messages/record_scanners.hpp"
#include "decode/messages/spawn_records.hpp"

namespace quorrix {
namespace {

using fields::in_range;

std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::optional<std::string> clean_utf8(Bytes b) {
  if (!is_valid_utf8(b)) return std::nullopt;
  return clean_name(as_text(b));
}

// Decodes the first UTF-8 character of valid, non-empty bytes.
char32_t first_char(Bytes b) {
  // The lead byte tells how many bytes follow and how many of its own bits count. EA B0 80 has two
  // more bytes, so the mask is 0x0F and the result is U+AC00. Nothing is checked here: invalid or
  // empty input would read past the end.
  const std::uint8_t c = b[0];
  if (c < 0x80) return c;
  const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t v = c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) v = (v << 6) | (b[static_cast<std::size_t>(i)] & 0x3F);
  return v;
}

// The test every pattern candidate passes: valid UTF-8, not empty, an
// alphanumeric first character, and a refined name of more than one byte.
std::optional<std::pair<std::string, ByteRange>> pattern_candidate(Bytes d, std::size_t pos, std::size_t len) {
  // The position is tested first so that the subtraction cannot wrap, and no sum of the two is
  // formed that could overflow.
  if (len == 0 || pos > d.size() || len > d.size() - pos) return std::nullopt;
  const Bytes b = d.subspan(pos, len);
  if (!is_valid_utf8(b) || !is_name_alnum(first_char(b))) return std::nullopt;
  auto refined = refine_name_span(d, pos, len);
  if (!refined || refined->first.size() <= 1) return std::nullopt;
  return refined;
}

// Reads three bytes unchecked; both callers bound their loops so that q + 2 is inside the buffer.
bool is_header(Bytes d, std::size_t q) {
  return (d[q] == 0x06 || d[q] == 0x0E) && d[q + 1] == 0x00 && d[q + 2] == 0x36;
}

// The id stands before the two pattern bytes and the name after them, behind its length. On
// success next lies behind the name, an optional zero byte and a second length-prefixed text,
// which is skipped but not reported. With x 10 and length 6, the name ends at 19; a zero there and
// a 4-byte text move next to 25. On failure next is unchanged.
std::optional<FoundName> pattern_a(Bytes d, std::size_t x, std::size_t& next) {
  if (x + 2 >= d.size() || (d[x] != 0xE0 && d[x] != 0xE2) || d[x + 1] != 0x07) return std::nullopt;
  const std::size_t a = d[x + 2];
  if (a < 2 || a > 36 || x + 3 + a > d.size()) return std::nullopt;
  auto name = pattern_candidate(d, x + 3, a);
  if (!name) return std::nullopt;
  auto entity = find_varint_before(d, x, 0, 100, 9'999'999);
  if (!entity) return std::nullopt;
  next = x + 3 + a;
  if (next < d.size() && d[next] == 0x00) ++next;
  if (next < d.size()) {
    const std::size_t n = d[next];
    if (n >= 1 && n <= 36 && next + 1 + n <= d.size() && is_valid_utf8(d.subspan(next + 1, n))) next += 1 + n;
  }
  return FoundName{std::move(name->first), *entity, name->second};
}

std::optional<FoundName> pattern_b(Bytes d, std::size_t x) {
  if (x + 2 >= d.size() || d[x] != 0x0F || d[x + 1] != 0x1D || d[x + 2] != 0x37) return std::nullopt;
  auto entity = read_varint_at(d, x + 3);
  if (!entity || !in_range(entity->value, 100, 9'999'999)) return std::nullopt;
  const std::size_t from = x + 3 + entity->length;
  const std::size_t end = std::min(from + 500, d.size());
  // Looks at most 500 bytes ahead for 00 00, a length and an acceptable name, and takes the first.
  // A header on the way ends the search, so no name from behind it is tied to this id.
  for (std::size_t i = from; i + 3 < end; ++i) {
    if (is_header(d, i)) return std::nullopt;
    if (d[i] != 0x00 || d[i + 1] != 0x00) continue;
    const std::size_t m = d[i + 2];
    if (m < 2 || m > 36 || i + 3 + m > d.size()) continue;
    if (auto name = pattern_candidate(d, i + 3, m)) return FoundName{std::move(name->first), entity->value, name->second};
  }
  return std::nullopt;
}

std::optional<FoundName> pattern_c(Bytes d, std::size_t x, std::size_t& header) {
  if (x + 1 >= d.size() || (d[x] != 0x00 && d[x] != 0x04) || d[x + 1] != 0x4C) return std::nullopt;
  auto entity = read_varint_at(d, x + 2);
  if (!entity || !in_range(entity->value, 100, 9'999'999) || d.size() < 2) return std::nullopt;
  const std::size_t q_from = x + 2 + entity->length;
  const std::size_t q_end = std::min(x + 130, d.size() - 2);
  std::size_t q = q_from;
  while (q < q_end && !is_header(d, q)) ++q;
  if (q >= q_end) return std::nullopt;
  // The name ends right at the header, so its length is found by trying: with the header at 50 and
  // w 6, byte 43 must be 6 and the name is 44 to 49. Shorter lengths are tried first.
  for (std::size_t w = 2; w <= 36; ++w) {
    if (q < x + 3 + w) break;
    const std::size_t k = q - w - 1;
    if (k <= x + 2 || d[k] != w) continue;
    auto name = pattern_candidate(d, q - w, w);
    if (!name) continue;
    // A length byte can match by chance inside the data, so a name that ends just before it wins,
    // as long as its own length byte does not lie before the end of the id.
    if (auto earlier = prefer_preceding_name(d, k, q_from)) name = std::move(earlier);
    header = q;
    return FoundName{std::move(name->first), entity->value, name->second};
  }
  return std::nullopt;
}

}  // namespace

void scan_tagged_names(Bytes d, Candidates& c, std::vector<TaggedName>& out) {
  // The entity id that the next tagged name belongs to; 0 while there is none
  // (an id taken here is above 99).
  std::uint32_t entity = 0;
  std::size_t entity_end = 0;
  for (std::size_t i = c.next(0); i < d.size(); i = c.next(i + 1)) {
    if (d[i] == 0x07 && i + 1 < d.size()) {
      const std::size_t n = d[i + 1];
      // The distance is signed because a 07 may lie inside the id's own bytes, before entity_end.
      // One id can serve several names as long as each starts within 64 bytes of its end.
      if (n >= 1 && n <= 36 && i + 2 + n <= d.size() && entity != 0 &&
          static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(entity_end) < 65 &&
          clean_utf8(d.subspan(i + 2, n)))
        out.push_back({i + 2, entity, n});
    } else if (d[i] == 0x36 && i + 1 < d.size()) {
      // After one of these bytes the 36 is the second half of an opcode, not a tag, so the current
      // entity is kept.
      const bool after_opcode = i > 0 && (d[i - 1] == 0x40 || d[i - 1] == 0x41 || d[i - 1] == 0x44 || d[i - 1] == 0x45);
      if (!after_opcode) {
        auto v = read_varint_at(d, i + 1);
        if (v && static_cast<std::int32_t>(v->value) > 99) {
          entity = v->value;
          entity_end = i + 1 + v->length;
        } else {
          // An unreadable or small id clears the entity, so that the following names are not given
          // to the one before.
          entity = 0;
        }
      }
    }
  }
}

void scan_marker_names(Bytes d, Candidates& c, std::vector<FoundName>& out) {
  for (std::size_t i = c.next(0); i + 2 < d.size(); i = c.next(i)) {
    if (i < 1 || d[i] < 0xF0 || (d[i + 1] != 0xA3 && d[i + 1] != 0x03)) {
      ++i;
      continue;
    }
    std::optional<std::uint32_t> entity;
    // The id must be a varint that ends exactly at the marker. Starting from the farthest byte
    // lets a long varint win over its own last bytes.
    for (std::size_t s = i >= 8 ? i - 8 : 0; s < i && !entity; ++s) {
      auto v = read_varint_at(d, s);
      if (v && v->length == i - s && in_range(v->value, 100, 99'999)) entity = v->value;
    }
    const std::size_t t = d[i + 2];
    if (!entity || t < 1 || t > 36 || i + 3 + t > d.size()) {
      ++i;
      continue;
    }
    if (auto name = clean_utf8(d.subspan(i + 3, t))) out.push_back({std::move(*name), *entity, {i + 3, i + 3 + t}});
    // The whole field is passed over even when its text was refused, so no marker is looked for
    // inside it.
    i += 3 + t;
  }
}

// Tries each length for a name that ends at k or one byte earlier. With k 43 and length 5, the
// length byte is at 37 or at 36. Length bytes before lo are ignored, which keeps the search inside
// the caller's record.
std::optional<std::pair<std::string, ByteRange>> prefer_preceding_name(Bytes d, std::size_t k, std::size_t lo) {
  for (std::size_t e = 2; e <= 36; ++e) {
    for (std::size_t name_end : {k, k - 1}) {
      if (name_end > k || name_end < e + 1) continue;  // k - 1 wrapped, or no room for the length byte
      const std::size_t len_pos = name_end - e - 1;
      if (len_pos < lo || name_end > d.size() || d[len_pos] != e) continue;
      if (auto name = pattern_candidate(d, name_end - e, e)) return name;
    }
  }
  return std::nullopt;
}

void scan_pattern_names(Bytes d, Candidates& starts, std::vector<FoundName>& out) {
  for (std::size_t x = starts.next(0); x + 2 < d.size(); x = starts.next(x)) {
    std::size_t after_a = x;
    if (auto a = pattern_a(d, x, after_a)) {
      out.push_back(std::move(*a));
      // The other two layouts are then tried where the first one ended, so the bounds have to be
      // checked again.
      x = after_a;
    }
    if (x + 2 < d.size()) {
      if (auto b = pattern_b(d, x)) out.push_back(std::move(*b));
    }
    std::size_t header = 0;
    if (auto c = pattern_c(d, x, header)) {
      out.push_back(std::move(*c));
      // Goes on behind the first header byte, so the name just reported is not scanned again.
      x = header + 1;
    } else {
      ++x;
    }
  }
}

std::vector<TaggedName> scan_tagged_names(Bytes d) {
  // The scanner's name is overloaded; the parameter type of scan_alone fits only the version that
  // takes candidates, so this does not call itself.
  return scan_alone(d, Trigger::tagged_name, scan_tagged_names);
}
std::vector<FoundName> scan_marker_names(Bytes d) {
  return scan_alone(d, Trigger::marker_name, scan_marker_names);
}
std::vector<FoundName> scan_pattern_names(Bytes d) {
  return scan_alone(d, Trigger::pattern_name, scan_pattern_names);
}

std::vector<ByteRange> locate_name_fields(Bytes d) {
  std::vector<ByteRange> ranges;
  auto add = [&](const ByteRange& r) {
    if (r.start < r.end && r.end <= d.size()) ranges.push_back(r);
  };
  // Tagged, marker and owner names come as raw spans and are narrowed here. Pattern names were
  // already refined by pattern_candidate and are added as they are.
  auto add_refined = [&](std::size_t pos, std::size_t len) {
    if (auto r = refine_name_span(d, pos, len)) add(r->second);
  };
  auto add_spawn_name = [&](std::size_t p) {
    if (p >= d.size()) return;
    auto id = read_varint_at(d, p);
    if (!id || p + id->length + 2 >= d.size()) return;
    if (auto n = read_spawn_name(d, p + id->length)) add(n->range);
  };

  // Handles the message's own opcode, directly behind the leading varint. The occurrence scan
  // below may find the same field again, which the removal of duplicates at the end absorbs.
  if (auto h = read_varint_at(d, 0); h && h->length + 1 < d.size() && d[h->length + 1] == 0x36) {
    const std::uint8_t low = d[h->length];
    const std::size_t p = h->length + 2;
    if (low == 0x40 || low == 0x41) add_spawn_name(p);
    if (low == 0x44 || low == 0x45) {
      if (auto n = parse_entity_name_record(d, p)) add(n->range);
    }
  }
  if (auto owner = parse_summon_owner_record(d); owner && owner->has_name) add_refined(owner->name_pos, owner->name_len);
  for (const auto& t : scan_tagged_names(d)) add_refined(t.position, t.length);
  for (const auto& m : scan_marker_names(d)) add_refined(m.range.start, m.range.end - m.range.start);
  for (const auto& p : scan_pattern_names(d)) add(p.range);
  for (const auto& l : scan_loot_records(d)) add(l.range);
  for (const auto& o : scan_spawn_occurrences(d)) {
    const std::size_t p = o.position + 2;
    if (o.low_byte == 0x44 || o.low_byte == 0x45) {
      if (auto n = parse_entity_name_record(d, p)) add(n->range);
    } else {
      add_spawn_name(p);
    }
  }
  for (const auto& r : scan_identity_records(d))
    if (r.name) add(r.range);
  for (const auto& roster : scan_party_rosters(d))
    for (const auto& r : roster.name_ranges) add(r);

  // unique drops only neighbours, so the sort by start and end must come first. Different ranges
  // that overlap are all kept.
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  return ranges;
}

std::optional<std::string> name_field_at(Bytes data, std::size_t pos, std::size_t n) {
  if (n < 1 || n > 36 || !has_bytes(data, pos, n)) return std::nullopt;
  const Bytes field = data.subspan(pos, n);
  if (!is_valid_utf8(field)) return std::nullopt;
  return clean_name(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
}

std::optional<std::string> owner_record_name(Bytes message, const OwnerRecord& record) {
  if (!record.has_name) return std::nullopt;
  return name_field_at(message, record.name_pos, record.name_len);
}

}  // namespace quorrix
