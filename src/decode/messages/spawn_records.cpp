/*
 * Decodes spawn, entity-name and summon-owner records once their start is known. decode_spawn
 * reads the id, then looks for a name, an NPC block and, depending on the kind byte, up to three
 * sorts of owner reference. These parts are optional and a missing one does not fail the spawn.
 * Several are found by searching a stretch of the body for marker bytes, so value ranges guard
 * against chance matches.
 */
#include "decode/messages/spawn_records.hpp"

#include <algorithm>
#include <array>

#include "decode/messages/field_range.hpp"

namespace quorrix {
namespace {

using fields::in_range;

// One length-prefixed name form: flag byte at `flag` (bit 0 set), length byte
// right after it (1..48), the name after that.
std::optional<SpawnName> name_form(Bytes d, std::size_t flag) {
  const std::size_t len_pos = flag + 1;
  if (len_pos >= d.size() || (d[flag] & 1) == 0) return std::nullopt;
  const std::size_t n = d[len_pos];
  const std::size_t start = len_pos + 1;
  if (n < 1 || n > 48 || start + n > d.size()) return std::nullopt;
  auto name = validate_name(d.subspan(start, n));
  if (!name) return std::nullopt;
  return SpawnName{std::move(*name), {start, start + n}};
}

// Owner field after the name: 06, u32 owner, 4 bytes, 00 00, u16 server, N, N bytes UTF-8.
std::optional<std::uint32_t> find_parent_key(Bytes d, std::size_t from, std::uint32_t self) {
  // i is the owner's position and the 06 stands one byte before it, hence the start at 1 or later.
  // An unfit or self-naming owner does not end this search.
  for (std::size_t i = std::max<std::size_t>(from, 1); i + 13 <= d.size(); ++i) {
    if (d[i - 1] != 0x06) continue;
    const auto owner = read_u32_le(d, i);
    if (!owner || !in_range(*owner, 1, 9'999'999) || *owner == self) continue;
    if (!pair_at(d, i + 8, 0, 0)) continue;
    const auto server = read_u16_le(d, i + 10);
    if (!server || !in_range(*server, 1, 9'999)) continue;
    const std::size_t n = d[i + 12];
    if (n > 40 || !has_bytes(d, i + 13, n)) continue;
    if (!is_valid_utf8(d.subspan(i + 13, n))) continue;
    return *owner;
  }
  return std::nullopt;
}

constexpr std::array<std::uint8_t, 8> kOwnerKey{0x80, 0x75, 0xD5, 0x2A, 0xBB, 0x03, 0x00, 0x00};

std::optional<std::uint32_t> find_owner_key(Bytes d, std::size_t o, std::uint32_t self) {
  // Keeps size - 8 from wrapping. With o = 20 and 100 bytes, the key is searched up to 92, where
  // its eight bytes just fit.
  if (d.size() < 8 || o > d.size() - 8) return std::nullopt;
  const std::size_t last = std::max(o, std::min(o + 120, d.size() - 8));
  for (std::size_t s = o; s <= last && s + 8 <= d.size(); ++s) {
    if (!std::equal(kOwnerKey.begin(), kOwnerKey.end(), d.begin() + static_cast<std::ptrdiff_t>(s))) continue;
    auto v = read_varint_at(d, s + 8);
    if (!v || !in_range(v->value, 1, 9'999'999)) continue;
    if (v->value == self) return std::nullopt;  // the spawn names itself: no owner here
    return v->value;
  }
  return std::nullopt;
}

// Only the first 07 02 01|06 counts, whether or not its owner id is usable.
std::optional<std::uint32_t> find_owner_tag(Bytes d, std::size_t o, std::uint32_t self) {
  // The three tag bytes must lie within the window, but the owner id behind them may reach past
  // it.
  const std::size_t window_end = std::min(o + 240, d.size());
  if (window_end < o + 3) return std::nullopt;
  for (std::size_t t = o; t + 3 <= window_end; ++t) {
    if (d[t] != 0x07 || d[t + 1] != 0x02 || (d[t + 2] != 0x01 && d[t + 2] != 0x06)) continue;
    const auto owner = read_u32_le(d, t + 3);
    if (!owner || !in_range(*owner, 100, 9'999'999) || *owner == self) return std::nullopt;
    return owner;
  }
  return std::nullopt;
}

}  // namespace

// Large ids are folded to their low 14 bits plus 0x4000: 1'000'001 (0xF4241) becomes 0x4241, or
// 16'961. Distinct ids can share a key. Lookups must use the same folding as decode_spawn, as
// record_pass.cpp does for known NPCs.
std::uint32_t entity_key(std::uint32_t id) {
  if (id >= 1'000'001 && id <= 2'147'483'647) return (id & 0x3FFF) | 0x4000;
  return id;
}

// The form with its flag at o + 4 wins when both would read as a name.
std::optional<SpawnName> read_spawn_name(Bytes data, std::size_t o) {
  if (auto first = name_form(data, o + 4)) return first;
  return name_form(data, o + 2);
}

// `p` is the position of the id, just behind the two marker bytes. The id is returned as read,
// without entity_key.
std::optional<EntityName> parse_entity_name_record(Bytes data, std::size_t p) {
  auto id = read_varint_at(data, p);
  if (!id || !in_range(id->value, 1, 9'999'999)) return std::nullopt;
  const std::size_t q = p + id->length;
  if (q + 5 >= data.size() || (data[q + 4] & 1) == 0) return std::nullopt;
  const std::size_t n = data[q + 5];
  if (n < 1 || n > 48 || q + 6 + n > data.size()) return std::nullopt;
  auto name = validate_name(data.subspan(q + 6, n));
  if (!name) return std::nullopt;
  return EntityName{std::move(*name), id->value, {q + 6, q + 6 + n}};
}

std::optional<OwnerRecord> parse_summon_owner_record(Bytes m) {
  auto len = read_varint_at(m, 0);
  if (!len) return std::nullopt;
  const std::size_t h = len->length;
  if (h + 2 > m.size() || m[h] != 0x04 || m[h + 1] != 0x8D) return std::nullopt;
  auto summon = read_varint_at(m, h + 2);
  // The signed cast turns values from 2^31 up into negatives, so this one test rejects them too.
  if (!summon || static_cast<std::int32_t>(summon->value) < 100) return std::nullopt;
  // Skips the two marker bytes, the summon id and four more bytes: with h = 1 and a two-byte id,
  // the owner is read at 9.
  const std::size_t s = h + summon->length + 6;
  if (s > m.size()) return std::nullopt;
  auto owner = read_varint_at(m, s);
  if (!owner || static_cast<std::int32_t>(owner->value) < 100 || owner->value == summon->value) return std::nullopt;
  OwnerRecord r{summon->value, owner->value};
  std::size_t pos = s + owner->length;
  if (auto skipped = read_varint_at(m, pos)) {
    pos += skipped->length;
    if (pos < m.size()) {
      const std::size_t n = m[pos];
      // The name is only located here, not checked as text. Without one the record is still
      // returned.
      if (n >= 1 && n <= 36 && pos + 1 + n <= m.size()) {
        r.has_name = true;
        r.name_pos = pos + 1;
        r.name_len = n;
      }
    }
  }
  return r;
}

std::optional<NpcBlock> decode_npc_block(Bytes d, std::size_t o) {
  const std::size_t m = d.size() >= 2 ? d.size() - 2 : 0;
  if (m <= o) return std::nullopt;
  const std::size_t end = std::min(o + 60, m);
  std::size_t j = o;
  while (j < end && !(d[j] == 0x00 && (d[j + 1] == 0x00 || d[j + 1] == 0x40) && d[j + 2] == 0x02)) ++j;
  // Only the first marker counts. The code is the three bytes before it, so with o = 10 and a
  // marker at 15 it is read from 12 to 14; a marker closer than three bytes to o gives no block.
  if (j == end || j < o + 3) return std::nullopt;
  const auto code = read_u24_le(d, j - 3);
  if (!code) return std::nullopt;
  NpcBlock block;
  block.code = *code;
  const std::size_t hp_end = std::min(j + 67, m);
  for (std::size_t t = j + 3; t < hp_end; ++t) {
    if (d[t] != 0x01) continue;
    // The current HP serves only as a check: it must be positive and no larger than the maximum. A
    // 01 that fails is passed over, and a block without fitting HP is still returned.
    auto current = read_varint_at(d, t + 1);
    if (!current || static_cast<std::int32_t>(current->value) <= 0) continue;
    auto maximum = read_varint_at(d, t + 1 + current->length);
    if (!maximum || static_cast<std::int32_t>(maximum->value) < static_cast<std::int32_t>(current->value)) continue;
    block.max_hp = static_cast<std::int32_t>(maximum->value);
    break;
  }
  return block;
}

std::optional<SpawnRecord> decode_spawn(Bytes data, std::size_t p) {
  auto id = read_varint_at(data, p);
  if (!id) return std::nullopt;
  SpawnRecord r;
  r.entity = entity_key(id->value);
  const std::size_t o = p + id->length;
  if (o + 2 >= data.size()) return r;
  r.has_body = true;
  r.kind = data[o];
  r.name = read_spawn_name(data, o);
  r.npc = decode_npc_block(data, o);
  // Starting behind the name keeps find_parent_key from matching inside the name's text.
  const std::size_t owner_from = r.name ? r.name->range.end : o + 5;
  const std::uint8_t b = r.kind;
  // Kind 5F runs all three searches, 1F the key and the tag, 1D and 5D the key alone. The results
  // stay in separate fields; none is preferred here.
  if (b == 0x5F) r.parent_key_owner = find_parent_key(data, owner_from, r.entity);
  if (b == 0x1D || b == 0x1F || b == 0x5D || b == 0x5F) r.owner_key = find_owner_key(data, o, r.entity);
  if (b == 0x1F || b == 0x5F) r.owner_tag = find_owner_tag(data, o, r.entity);
  return r;
}

}  // namespace quorrix
