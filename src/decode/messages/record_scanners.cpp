/*
 * Finds records by trial: a scanner takes a trigger candidate, tests the marker bytes there, reads
 * the fields behind them and gives up when a value is out of its plausible range. Marker bytes can
 * turn up by chance in other data, so the range, length and text checks separate records from
 * noise. How far a scanner steps after an attempt decides which bytes are searched again.
 * Positions in the results count from the start of the bytes passed in.
 */
#include "decode/messages/record_scanners.hpp"

#include <algorithm>

#include "decode/messages/field_range.hpp"

namespace quorrix {
namespace {

using fields::in_range;

// The loot record behind one 04 8D at `i`, if the search window holds one.
std::optional<LootRecord> loot_record_at(Bytes d, std::size_t i) {
  auto looted = read_varint_at(d, i + 2);
  if (!looted || !in_range(looted->value, 100, 9'999'999)) return std::nullopt;
  const std::size_t a = i + 2 + looted->length;
  const auto count = read_u8(d, a + 4);
  if (!count || *count == 0 || d.size() < 2) return std::nullopt;
  // The size test above keeps the subtraction from wrapping. With a = 10 and 100 bytes of data, j
  // runs from 15 to 97, so the length byte at j + 2 is still inside.
  const std::size_t end = std::min(a + 132, d.size() - 2);
  for (std::size_t j = a + 5; j < end; ++j) {
    auto looter = find_varint_before(d, j, a + 4, 100, 99'999);
    if (!looter || *looter == looted->value) continue;
    const auto server = read_u16_le(d, j);
    if (!server || !in_range(*server, 1000, 2999)) continue;
    const auto length = read_u8(d, j + 2);
    const std::size_t n = length ? *length : 0;
    if (n < 1 || n > 48 || !has_bytes(d, j + 3, n)) continue;
    auto name = validate_name(d.subspan(j + 3, n));
    if (!name) continue;
    return LootRecord{std::move(*name), {j + 3, j + 3 + n}, looted->value, *looter, *server};
  }
  return std::nullopt;
}

bool is_unnamed_character(Bytes name) {
  if (name.size() < 5 || name[0] != '$') return false;
  return std::all_of(name.begin() + 1, name.end(), [](std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// After the two marker bytes come a varint id, four skipped bytes, a flag byte, the length and the
// name. The caller must keep k + 1 readable, which the loop bound in scan_identity_records does.
std::optional<IdentityRecord> identity_record_at(Bytes d, std::size_t k) {
  if (d[k + 1] != 0x36) return std::nullopt;
  const bool self = d[k] == 0x33;
  if (!self && d[k] != 0x44 && d[k] != 0x45) return std::nullopt;
  auto id = read_varint_at(d, k + 2);
  if (!id || !in_range(id->value, 1, 9'999'999)) return std::nullopt;
  const std::size_t q = k + 2 + id->length;
  const auto flags = read_u8(d, q + 4);
  const auto length = read_u8(d, q + 5);
  if (!length || (*flags & 1) == 0) return std::nullopt;
  const std::size_t c = *length;
  const std::size_t e = q + 6 + c;
  if (c < 1 || c > 48 || !has_bytes(d, q + 6, c)) return std::nullopt;
  const Bytes name_bytes = d.subspan(q + 6, c);
  if (!is_valid_utf8(name_bytes)) return std::nullopt;
  IdentityRecord r;
  r.entity = id->value;
  r.range = {q + 6, e};
  r.self = self;
  // Tested before validate_name, so such a record is returned without a name, and its server stays
  // 0 because nothing behind the name is read.
  if (self && is_unnamed_character(name_bytes)) {
    r.class_byte = kPlayerRecordClass;
    return r;
  }
  r.name = validate_name(name_bytes);
  if (!r.name) return std::nullopt;
  if (!self) {
    r.class_byte = kPlayerRecordClass;
    return r;
  }
  const auto server = read_u16_le(d, e);
  // A bad server rejects the whole self record, while an unknown class only leaves kNoClass. The
  // level is read only behind a known class and stays empty outside 1 to 99.
  if (!server || !in_range(*server, 1000, 2999)) return std::nullopt;
  r.server = *server;
  const auto class_number = read_u32_le(d, e + 2);
  r.class_byte = class_number ? class_of_class_number(*class_number) : kNoClass;
  if (r.class_byte != kNoClass) {
    const auto level = read_u32_le(d, e + 7);
    if (level && in_range(*level, 1, 99)) r.level = *level;
  }
  return r;
}

// Incomplete keeps the rows read so far, while Dropped makes scan_party_rosters discard even the
// rows already collected.
enum class RosterEnd { Incomplete, Complete, Dropped };

// Reads the members of one roster from `m`; the rows go into `out`.
RosterEnd read_members(Bytes d, std::size_t m, std::uint32_t slots, PartyRoster& out) {
  for (std::uint32_t read = 0; read < slots; ++read) {
    // A row holds its slot at m + 1, the dbid at m + 2, the name length at m + 10 and the name at
    // m + 11. The server id at m + 8 overlaps the dbid and equals its top 16 bits.
    if (m + 20 > d.size()) return RosterEnd::Incomplete;
    const std::uint8_t v = d[m + 1];
    const std::size_t w = d[m + 10];
    if (w == 0) {
      if (v == 255 || v >= slots) return RosterEnd::Complete;
      std::optional<std::size_t> next;
      // Empty slots may be skipped, so later slot numbers are tried with growing windows: from
      // slot 2 of 4, slot 3 gets 48 bytes and slot 4 gets 96. No hit is taken to mean that the
      // rest is empty.
      for (std::uint32_t t = v + 1u; t <= slots && !next; ++t)
        next = scan_name_field(d, m + 11, (t - v) * 48u, static_cast<std::uint8_t>(t));
      if (!next) return RosterEnd::Complete;
      m = *next;
      continue;
    }
    const std::size_t e = m + 11 + w;
    if (w > 40 || e > d.size() || !is_valid_utf8(d.subspan(m + 11, w))) return RosterEnd::Incomplete;
    const auto class_number = read_u32_le(d, e);
    const auto level = read_u32_le(d, e + 4);
    const auto gear_score = read_u32_le(d, e + 8);
    // The last of the three u32 fields; when it is readable, so are the class number and level
    // dereferenced below.
    if (!gear_score) return RosterEnd::Incomplete;
    PartyRow row;
    row.name.assign(d.begin() + static_cast<std::ptrdiff_t>(m + 11), d.begin() + static_cast<std::ptrdiff_t>(e));
    row.dbid = *read_u64_le(d, m + 2);       // inside the 20 bytes tested above
    row.server_id = *read_u16_le(d, m + 8);  // likewise
    row.slot = v;
    row.class_id = class_of_class_number(*class_number);
    row.gear_score = *gear_score;
    if (!in_range(*level, 1, 200) || row.gear_score > 1'000'000 || e + 12 > d.size() - 2) return RosterEnd::Incomplete;
    row.level = static_cast<std::int32_t>(*level);
    // Combat power is located from a repeat of the server id 12 to 22 bytes after the name's end.
    // With e = 50, r is searched from 62 to 72 and the value is read at r + 5.
    const std::size_t r_last = std::min(e + 22, d.size() - 2);
    std::size_t r = e + 12;
    while (r <= r_last && read_u16_le(d, r) != row.server_id) ++r;
    if (r > r_last) return RosterEnd::Incomplete;
    const auto combat_power = read_u64_le(d, r + 5);
    if (!combat_power) return RosterEnd::Dropped;
    row.combat_power = *combat_power;
    if (row.combat_power > 100'000'000) return RosterEnd::Incomplete;
    // Both lists grow together once the whole row has passed, so equal indexes belong together and
    // a failed row leaves nothing behind.
    out.name_ranges.push_back({m + 11, e});
    out.members.push_back(std::move(row));
    if (v >= slots) return RosterEnd::Complete;
    const auto next_slot = static_cast<std::uint8_t>(v + 1);
    if (auto field = scan_name_field(d, r + 13, 32, next_slot)) {
      m = *field;
      continue;
    }
    std::optional<std::size_t> marker;
    if (d.size() >= 11) {
      const std::size_t k_last = std::min(r + 45, d.size() - 11);
      for (std::size_t k = r + 13; k <= k_last && !marker; ++k)
        if (is_empty_slot_marker(d, k, next_slot)) marker = k;
    }
    if (!marker) return RosterEnd::Incomplete;
    m = *marker;
  }
  return RosterEnd::Incomplete;
}

// The header of a roster at `s`: dungeon id and the position of the first member.
struct RosterHeader {
  std::int32_t dungeon = 0;
  std::uint32_t slots = 0;
  std::size_t first_member = 0;
};

// With s = 0 and a 5-byte text, the text fills 7 to 11, the byte at 12 must be 1 to 12, the
// dungeon id is read at 13 and the slot count at 30.
std::optional<RosterHeader> roster_header_at(Bytes d, std::size_t s) {
  if (d[s] != 0x02 || d[s + 1] != 0x97 || s + 6 >= d.size()) return std::nullopt;
  const std::size_t l = d[s + 6];
  if (l < 1 || l > 40 || s + 7 + l >= d.size()) return std::nullopt;
  if (!is_valid_utf8(d.subspan(s + 7, l))) return std::nullopt;
  const auto dungeon = read_u32_le(d, s + l + 8);
  if (!in_range(d[s + 7 + l], 1, 12) || !dungeon || s + l + 25 >= d.size()) return std::nullopt;
  auto n = read_varint_at(d, s + l + 25);
  if (!n || !in_range(n->value, 1, 12)) return std::nullopt;
  return RosterHeader{static_cast<std::int32_t>(*dungeon), n->value, s + l + 25 + n->length};
}

}  // namespace

// The block order is not the class order: 22 gives (22 - 5) / 4 = 4 and so class 6, while 27 gives
// block 5 and so class 4. The range test also keeps the index within the table.
ClassId class_of_class_number(std::uint32_t number) {
  static constexpr ClassId kBlocks[] = {0, 1, 2, 3, 6, 4, 5, 7};
  if (number < 5 || number > 36) return kNoClass;
  return kBlocks[(number - 5) / 4];
}

void scan_loot_records(Bytes d, Candidates& c, std::vector<LootRecord>& out) {
  for (std::size_t i = c.next(0); i + 2 <= d.size(); i = c.next(i + 1)) {
    if (d[i] != 0x04 || d[i + 1] != 0x8D) continue;
    if (auto r = loot_record_at(d, i)) out.push_back(std::move(*r));
    ++i;  // continue at i + 2
  }
}

void scan_entity_states(Bytes d, Candidates& c, std::vector<EntityState>& out) {
  if (d.size() <= 3) return;
  for (std::size_t i = c.next(0); i < d.size(); i = c.next(i)) {
    if (d[i] != 0x8D) {
      ++i;
      continue;
    }
    // With 8D at 0 and a two-byte id, p is 3, the HP fills 6 to 9 and the search resumes at 14,
    // even when the HP is too large to be reported.
    auto id = read_varint_at(d, i + 1);
    const std::size_t p = id ? i + 1 + id->length : 0;
    const bool record = id && in_range(id->value, 100, 9'999'999) && p + 11 <= d.size() && d[p] == 0x02 &&
                        d[p + 1] == 0x01 && d[p + 2] == 0x00 && d[p + 7] == 0 && d[p + 8] == 0 && d[p + 9] == 0 &&
                        d[p + 10] == 0;
    if (!record) {
      ++i;
      continue;
    }
    const auto hp = read_u32_le(d, p + 3);
    if (*hp <= 100'000'000) out.push_back({id->value, static_cast<std::int32_t>(*hp)});
    i = p + 11;
  }
}

void scan_spawn_occurrences(Bytes d, Candidates& c, std::vector<SpawnOccurrence>& out) {
  for (std::size_t j = c.next(0); j + 5 < d.size(); j = c.next(j)) {
    const std::uint8_t low = d[j];
    const bool pair = (low == 0x40 || low == 0x41 || low == 0x44 || low == 0x45) && d[j + 1] == 0x36;
    if (!pair) {
      ++j;
      continue;
    }
    // A pair right after a zero byte is passed over. At j = 0 there is no earlier byte to test, so
    // a pair at the very start is accepted.
    if (j > 0 && d[j - 1] == 0x00) {
      j += 2;
      continue;
    }
    auto id = read_varint_at(d, j + 2);
    if (!id) {
      j += 2;
      continue;
    }
    // An id out of range is skipped but not reported. The search resumes right behind the id, so
    // pairs inside the record's body are still found.
    if (in_range(id->value, 100, 9'999'999)) out.push_back({j, low, id->value});
    j += 2 + id->length;
  }
}

// No marker stands here, so unrelated bytes can pass as an entry; character_list in
// record_pass.cpp therefore also requires the name to equal the local nickname.
std::optional<CharacterListEntry> character_list_entry_at(Bytes d, std::size_t i) {
  const auto entity_field = read_u32_le(d, i);
  const auto length = read_u8(d, i + 4);
  if (!length || i + 5 >= d.size()) return std::nullopt;
  const std::uint32_t entity = *entity_field;
  const std::size_t t = *length;
  if (!in_range(entity, 100, 9'999'999) || t < 1 || t > 48 || !has_bytes(d, i + 5, t)) return std::nullopt;
  auto name = validate_name(d.subspan(i + 5, t));
  if (!name) return std::nullopt;
  return CharacterListEntry{entity, std::move(*name)};
}

void scan_identity_records(Bytes d, Candidates& c, std::vector<IdentityRecord>& out) {
  if (d.size() < 9) return;
  for (std::size_t k = c.next(0); k + 8 < d.size(); k = c.next(k)) {
    if (auto r = identity_record_at(d, k)) {
      k = r->range.end;
      out.push_back(std::move(*r));
    } else {
      ++k;
    }
  }
}

void scan_party_rosters(Bytes d, Candidates& c, std::vector<PartyRoster>& out) {
  if (d.size() < 32) return;
  for (std::size_t s = c.next(0); s + 24 < d.size(); s = c.next(s)) {
    auto header = roster_header_at(d, s);
    if (!header) {
      ++s;
      continue;
    }
    PartyRoster roster;
    roster.dungeon = header->dungeon;
    const RosterEnd end = read_members(d, header->first_member, header->slots, roster);
    if (end == RosterEnd::Dropped || roster.members.empty()) {
      ++s;
      continue;
    }
    roster.complete = end == RosterEnd::Complete;
    out.push_back(std::move(roster));
    // Steps over the two marker bytes only, so the roster's own rows are searched for further
    // headers.
    s += 2;
  }
}

// The trigger kind must match the scanner, which looks only at the candidates it is handed.
std::vector<LootRecord> scan_loot_records(Bytes d) {
  return scan_alone(d, Trigger::loot, scan_loot_records);
}
std::vector<EntityState> scan_entity_states(Bytes d) {
  return scan_alone(d, Trigger::entity_state, scan_entity_states);
}
std::vector<SpawnOccurrence> scan_spawn_occurrences(Bytes d) {
  return scan_alone(d, Trigger::spawn, scan_spawn_occurrences);
}
std::vector<IdentityRecord> scan_identity_records(Bytes d) {
  return scan_alone(d, Trigger::identity, scan_identity_records);
}
std::vector<PartyRoster> scan_party_rosters(Bytes d) {
  return scan_alone(d, Trigger::party_roster, scan_party_rosters);
}

}  // namespace quorrix
