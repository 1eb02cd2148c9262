/*
 * Turns hit messages into events for the processor's sink. parse_damage checks the leading varint
 * and the opcode 04 38, then calls decode_record repeatedly, each time from the position where the
 * last record ended. For another opcode it can search the message for embedded copies, each
 * rebuilt as a message of its own and sent back through parse_damage under stricter tests.
 * decode_record resolves skills through the processor's cache and uses up its bundle context on
 * the first placeholder record that fits. Messages with opcode 05 38 take a separate path and
 * carry one tick each.
 */
#include "decode/messages/damage.hpp"

#include <algorithm>
#include <array>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/tables.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kLogTarget = "quorrix_dps_meter_lib::capture::stream_processor";
constexpr std::uint32_t kMaxSkillCode = 299'999'999;
constexpr std::uint32_t kMaxDamage = 99'999'999;

bool is_skill_in_range(std::uint32_t code) { return code >= 1 && code <= kMaxSkillCode; }
// Codes in this range are kept whole: they are not reduced to a base skill, give no spec digits
// and count as known even without a name.
bool is_sub_skill_family(std::uint32_t code) { return code >= 30'000'000 && code <= 30'999'999; }

// x 00 with x in 1..7.
bool record_terminator_at(Bytes m, std::size_t pos) {
  return has_bytes(m, pos, 2) && m[pos] >= 1 && m[pos] <= 7 && m[pos + 1] == 0;
}
// The same, or the opcode of a following damage message.
bool list_terminator_at(Bytes m, std::size_t pos) { return record_terminator_at(m, pos) || pair_at(m, pos, 0x04, 0x38); }

// Bytes to skip between the kind and the values, by the low four flag bits. Damage records have 4
// to 7 there, so the default serves 7.
std::size_t flag_block_size(std::uint32_t u) {
  switch (u) {
    case 4: return 8;
    case 5: return 12;
    case 6: return 10;
    default: return 14;
  }
}

// Reads the digits between the last one and the ten-thousands as spec numbers. For 12,341,350 the
// remainder 1,350 gives 135, which sets specs 1, 3 and 5. A single digit outside 1 to 5, as in
// 1,060, voids them all.
std::array<bool, 5> skill_specs_of(std::uint32_t s) {
  std::array<bool, 5> specs{};
  if (is_sub_skill_family(s) || s % 10'000 < 10) return specs;
  for (std::uint32_t d = (s % 10'000) / 10; d > 0; d /= 10) {
    const std::uint32_t digit = d % 10;
    if (digit < 1 || digit > 5) return {};
    specs[digit - 1] = true;
  }
  return specs;
}

// End does not only mean broken bytes: a record that is merely a skill use also returns it, and
// parse_damage stops there.
enum class RecordOutcome { End, Decoded };

struct RecordResult {
  RecordOutcome outcome = RecordOutcome::End;
  std::size_t end = 0;
};

// Decodes one record of message 0x3804 from pos.
RecordResult decode_record(StreamProcessor& p, Bytes m, std::size_t pos, bool embedded) {
  constexpr RecordResult kEnd{};
  DecodeSink& sink = p.sink();
  const SkillNameTable& names = p.skill_names();
  StreamReader r(m, pos);
  // Inlined: a record reads about ten of these, and a call each cost more than the read.
  auto rv = [&r]() __attribute__((always_inline)) { return r.varint(VarintForm::Record); };

  // Ids above 99 are always accepted: only the few below ask the state.
  const auto accepted = [&sink](std::uint32_t id) {
    // The signed comparison sends ids with the top bit set to the sink's test too, since they turn
    // negative.
    return static_cast<std::int32_t>(id) > 99 || sink.is_accepted_entity(static_cast<std::int32_t>(id));
  };
  const auto target = rv();
  if (!target || !accepted(*target)) return kEnd;
  const auto flags = rv();
  if (!flags) return kEnd;
  const bool damage_record = (*flags & 0x0C) == 0x04;
  // Without the damage bits, only a low nibble of 0 or 2 goes on, and such a record can at most
  // report a skill use.
  if (!damage_record && (*flags & 0x0D) != 0) return kEnd;
  if (!rv() || r.at_end()) return kEnd;
  const auto actor = rv();
  // The check for four remaining bytes is what allows the next read to be dereferenced untested.
  if (!actor || !accepted(*actor) || r.remaining() < 4) return kEnd;
  std::uint32_t code = *r.u32_le();
  // Seven-digit codes of this range gain a final 1 and land in the sub-skill family: 3,012,345
  // becomes 30,123,451. Other seven-digit codes end the record below.
  if (code >= 3'000'000 && code <= 3'099'999) {
    code = code * 10 + 1;
  } else if (!is_skill_in_range(code)) {
    return kEnd;
  }
  if (code >= 1'000'000 && code <= 9'999'999) return kEnd;
  // Held as a copy, because the look-up of the final skill further down may refill the same cache
  // slot and change what a reference shows.
  const SkillCodeCache::Answer code_answer = p.skill_codes.lookup(names, code);
  r.skip(1);
  const auto kind = rv();
  if (!kind) return kEnd;

  if (!damage_record) {
    if (!embedded && *actor != *target && (*kind == 1 || *kind == 6)) {
      sink.skill_use({*target, *actor, code_answer.normalized, *kind == 6});
    }
    return kEnd;
  }

  // Flag block, with the hit-flag byte and block marker when flags bit 1 is set.
  const std::uint32_t u = *flags & 0x0F;
  std::size_t block = flag_block_size(u);
  HitCodes specs;
  // The flag byte, a varint and the marker are only peeked at; the cursor stays at the start of
  // the block. The block size already counts one byte for the varint, so a longer one adds the
  // difference: for u 4 and a two-byte varint, 8 + 1 = 9 bytes are skipped.
  if (*flags & 0x02) {
    const auto f = read_u8(m, r.pos());
    if (!f) return kEnd;
    const auto skipped = read_varint_at(m, r.pos() + 1, VarintForm::Record);
    if (!skipped) return kEnd;
    append_hit_flag_codes(*f, specs);
    if (auto b = read_u8(m, r.pos() + 1 + skipped->length)) {
      if (*b == 1) specs.push_back(0);
      if (*b == 2) specs.push_back(6);
    }
    block += skipped->length - 1;
  }
  if (*kind == 3) specs.push_back(1);
  if (!r.skip(block) || r.at_end()) return kEnd;

  // Values: A, B and perhaps C give the power scalar P and the value V.
  const auto a = rv();
  if (!a) return kEnd;
  const std::size_t after_a = r.pos();
  const auto b = rv();
  if (!b) return kEnd;
  std::optional<std::uint32_t> power;
  std::size_t after_power = after_a;
  std::uint32_t value = *b;
  // A zero A shifts the fields by one: both 1200, 5000 and 0, 1200, 5000 give P 1200 and V 5000.
  // If C cannot be read after a zero, there is no P and B stays the value.
  if (*a != 0) {
    power = *a;
  } else {
    const std::size_t after_b = r.pos();
    if (auto c = rv()) {
      power = *b;
      value = *c;
      after_power = after_b;
    }
  }
  std::uint32_t damage = value;
  if (power && *power >= 1'000 && *power <= kMaxDamage) {
    // Here P is the damage and the small V belongs to the hit data. With P 48,000 and V 3 the
    // damage becomes 48,000, and the cursor goes back behind P so that the 3 is read again below.
    if (*kind == 3 && u == 6 && value <= 25 && *power <= 5'000'000) {
      damage = *power;
      r.seek(after_power);
    } else if (*power <= 200'000) {
      sink.power_scalar({static_cast<std::int32_t>(*actor), static_cast<std::int32_t>(*power)});
    }
  }

  std::optional<MultiHitBlock> block_hits;
  if ((u == 4 || u == 6) && code != kPlaceholderSkill) {
    block_hits = parse_multi_hit_block(m, r.pos(), u, *flags, damage);
    // The layout for 6 has no leading count, so a record with u 4 whose count is absent or does
    // not fit gets a second try.
    if (!block_hits && u == 4) block_hits = parse_multi_hit_block(m, r.pos(), 6, *flags, damage);
  }

  std::uint32_t count = 0;
  std::uint32_t n = 0;
  std::uint64_t sum = 0;
  if (block_hits) {
    // The block parser works on its own reader, so the cursor has to be moved past the block here.
    r.seek(block_hits->position);
    count = block_hits->count;
    n = block_hits->hits;
    sum = block_hits->sum;
  } else {
    // With both bits set one more varint stands before the count. It is read only to step over it.
    if ((*flags & 0x30) == 0x30 && !r.at_end()) r.varint(VarintForm::Field);
    if (!r.at_end() && !record_terminator_at(m, r.pos())) {
      const std::size_t before_k = r.pos();
      if (auto k = rv()) {
        // A count is below 26. A larger first number is passed over and the second tried: 40, 3
        // gives count 3. With 40, 900 neither fits, so the cursor returns to before the 40 and the
        // count stays 0.
        if (*k < 26) {
          count = *k;
        } else if (!record_terminator_at(m, r.pos())) {
          if (auto k2 = rv()) {
            if (*k2 < 26) {
              count = *k2;
            } else {
              r.seek(before_k);
            }
          }
        }
      }
    }
  }

  if (damage > kMaxDamage) return kEnd;

  if (!block_hits) {
    std::uint32_t first = 0;
    bool all_equal = true;
    bool complete = false;
    if (count > 0 && !r.at_end()) {
      const std::uint32_t cap = std::max<std::uint32_t>(500'000, damage);
      while (true) {
        // A list may stop before its announced count. Ending at a terminator or at the end of the
        // message still makes it complete, provided at least one value was read.
        if (r.at_end() || list_terminator_at(m, r.pos())) {
          complete = n > 0;
          break;
        }
        const auto hit_value = rv();
        if (!hit_value) {
          complete = n > 0;
          break;
        }
        if (*hit_value < 50 || *hit_value > cap) {
          // Voids the sum; values already read still count.
          sum = 0;
          complete = false;
          break;
        }
        if (n == 0) {
          first = *hit_value;
        } else if (*hit_value != first) {
          all_equal = false;
        }
        ++n;
        sum += *hit_value;
        if (n == count) {
          complete = true;
          break;
        }
      }
    }
    if (*flags == 0x36) {
      // One value under a count of two or more stands for all hits: count 3 with the single value
      // 400 becomes 3 hits with sum 1,200.
      if (n == 1 && count >= 2 && complete) {
        sum = std::uint64_t{first} * count;
        n = count;
      }
      if (complete && n > 0 && all_equal) {
        // Detects a value that is the total of equal hits and puts one hit in its place. With
        // value 4,005 and ten hits of 400 the rest is 5 and 4,005 / 10 is 400, so the damage
        // becomes 400. The rest is signed because the hits can exceed the value.
        const std::int64_t rest = static_cast<std::int64_t>(value) - static_cast<std::int64_t>(n) * first;
        if (rest <= static_cast<std::int64_t>(first) && static_cast<std::int32_t>(value) / 10 == static_cast<std::int32_t>(first)) {
          damage = first;
        }
      }
    }
  }

  // A sum that is not below the damage counts as 0, so the subtraction further down cannot wrap
  // below zero.
  const std::uint64_t multi = (n > 0 && sum > 0 && sum < damage) ? sum : 0;
  std::uint32_t skill = 0;
  std::uint32_t spec_source = code;
  // The context serves one record and is then cleared, so a later placeholder needs a new one.
  // Requiring value > sum keeps the new damage above zero.
  if (p.bundle_context && count >= 2 && code == kPlaceholderSkill &&
      static_cast<std::int32_t>(*actor) == p.bundle_context->actor && sum > 0 && value > sum) {
    skill = p.bundle_context->skill;
    spec_source = skill;
    damage = value - static_cast<std::uint32_t>(sum);
    p.bundle_context.reset();
  } else {
    // Specs still come from the raw code here, because normalizing may have set its last four
    // digits, where the spec digits are, to zero.
    skill = code_answer.normalized;
    damage -= static_cast<std::uint32_t>(multi);
  }

  std::int32_t extra = 0;
  if (r.next_is(0x03, 0x00)) {
    r.skip(2);
    if (auto e = rv(); e && *e >= 1 && *e <= 9'999'999) extra = static_cast<std::int32_t>(*e);
  }

  // An embedded copy was located by two opcode bytes alone, which can occur by chance. It
  // therefore must name two different entities, a kind of 1 to 3, some damage and a known skill.
  if (embedded) {
    const std::uint32_t kind_byte = *kind & 0xFF;
    if (*actor == *target || kind_byte < 1 || kind_byte > 3 || damage == 0 || !p.skill_codes.lookup(names, skill).known) {
      return kEnd;
    }
  }

  // The end is fixed before the cases that record no hit, so resource skills and self-hits still
  // let the caller go on to the next record.
  const RecordResult decoded{RecordOutcome::Decoded, r.pos()};
  if (code_answer.resource) return decoded;
  // A record on oneself never becomes a hit; it is passed on as a periodic tick, and only for a
  // player with damage above 1.
  if (*actor == *target) {
    if (damage > 1 && sink.is_player(*target)) {
      sink.periodic_tick({*target, skill, damage, 0, p.event_time()});
    }
    return decoded;
  }
  DamageEvent event = new_damage_event(p);
  event.specs = std::move(specs);
  event.skill_specs = skill_specs_of(spec_source);
  event.actor = *actor;
  event.target = *target;
  event.damage = static_cast<std::int32_t>(damage);
  event.skill = skill;
  event.kind = *kind;
  event.multi_hit_count = static_cast<std::int32_t>(n);
  // Only a hit list judged plausible adds to the hit; the base damage is already net of it.
  event.multi_hit_damage = static_cast<std::int32_t>(multi);
  event.extra = extra;
  sink.hit(std::move(event));
  return decoded;
}

// Where the damage message whose opcode stands at j inside m ends: its own
// frame length, when one stands before the opcode and fits in m; else the end of
// m. Bytes past it belong to the next frame and are no hit values.
std::size_t embedded_message_end(Bytes m, std::size_t j) {
  std::size_t end = m.size();
  guess_varint_lengths_before(m, j, [&](std::size_t length) {
    // The length exceeds the bytes from the opcode on by 4: a length of 30 before an opcode at 10
    // ends the message at 36. Anything below 6 could not hold the opcode itself. Subtracting on
    // both sides avoids overflow for a huge guessed length.
    if (length < 4 + 2 || length - 4 > m.size() - j) return false;
    end = j + (length - 4);
    return true;
  });
  return end;
}

bool scan_embedded_damage(StreamProcessor& p, Bytes m) {
  bool result = false;
  std::vector<std::uint8_t> rebuilt;
  std::size_t j = 0;
  while (j + 1 < m.size()) {
    if (m[j] != 0x04 || m[j + 1] != 0x38) {
      ++j;
      continue;
    }
    // The key is the copy's first 64 bytes (the same signature as their hex text).
    const Bytes key_bytes = m.subspan(j, std::min<std::size_t>(64, m.size() - j));
    const std::string_view key(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
    if (p.seen_embedded.contains(key)) {
      ++j;
      continue;
    }
    // parse_damage expects a varint before the opcode and uses only its length, so these two bytes
    // serve as the header of the copy.
    rebuilt.assign({0xFF, 0x01});
    rebuilt.insert(rebuilt.end(), m.begin() + static_cast<std::ptrdiff_t>(j),
                   m.begin() + static_cast<std::ptrdiff_t>(embedded_message_end(m, j)));
    // Passing false for the scan keeps this from recursing. Only a copy that decoded is
    // remembered; a failed one is tried again when it next appears.
    if (parse_damage(p, rebuilt, false, true)) {
      p.seen_embedded.insert(key);
      result = true;
      j += 2;
    } else {
      ++j;
    }
  }
  return result;
}

}  // namespace

// The base is the code with its last four digits zeroed: 12,341,350 gives 12,340,000. It replaces
// the code only if it has a name and the code has none or the same one. A differently named code
// stays itself.
std::uint32_t normalize_skill_code(const SkillNameTable& skill_names, std::uint32_t code) {
  if (is_sub_skill_family(code)) return code;
  const auto base = static_cast<std::uint32_t>(static_cast<std::int32_t>(code) / 10'000 * 10'000);
  const std::string base_name = skill_name(skill_names, base);
  if (base_name.empty()) return code;
  const std::string own_name = skill_name(skill_names, code);
  if (own_name.empty() || own_name == base_name) return base;
  return code;
}

bool is_known_skill(const SkillNameTable& skill_names, std::uint32_t code) {
  if (!is_skill_in_range(code)) return false;
  // The normalized code is tested again because codes below 10,000 have the base 0, which is out
  // of range.
  const std::uint32_t n = normalize_skill_code(skill_names, code);
  if (!is_skill_in_range(n)) return false;
  return is_sub_skill_family(n) || !skill_name(skill_names, n).empty() || !skill_name(skill_names, code).empty();
}

const SkillCodeCache::Answer& SkillCodeCache::lookup(const SkillNameTable& skill_names, std::uint32_t code) {
  // The product wraps at 32 bits and its top 10 bits choose one of the 1,024 slots. Different
  // codes can share a slot, so the code is compared as well as the version. The returned reference
  // holds only until another look-up refills that slot.
  Slot& slot = slots_[(code * 0x9E37'79B1u) >> (32 - kSlotBits)];
  // The version is read before the table: a replace in between leaves an
  // answer stamped with the old version, read again on the next look-up.
  const std::uint64_t version = skill_names.version();
  if (slot.version != version || slot.code != code) {
    slot.answer = {normalize_skill_code(skill_names, code), is_known_skill(skill_names, code), is_resource_skill(code)};
    slot.code = code;
    slot.version = version;
  }
  return slot.answer;
}

namespace {
// Flag 0x05 gives 2 and 4; bit 0x80 adds nothing. Codes 0, 1 and 6 are missing here because
// decode_record takes them from the block marker and the kind.
template <class Codes> void append_flag_codes(std::uint8_t f, Codes& out) {
  static constexpr std::pair<std::uint8_t, std::uint8_t> kTable[] = {
      {0x01, 2}, {0x02, 3}, {0x04, 4}, {0x08, 5}, {0x10, 7}, {0x20, 8}, {0x40, 9}};
  for (auto [mask, c] : kTable) {
    if (f & mask) out.push_back(c);
  }
}
}  // namespace

void append_hit_flag_codes(std::uint8_t f, HitCodes& out) { append_flag_codes(f, out); }

std::vector<std::uint8_t> hit_flag_codes(std::uint8_t f) {
  std::vector<std::uint8_t> out;
  append_flag_codes(f, out);
  return out;
}

// All or nothing: any part that does not fit returns nothing, and the caller's cursor is
// untouched. With u 6, flag 0x20 and damage 1,000, the numbers 2, 100, 200 give 2 hits with sum
// 300; with damage 250 the same numbers are refused.
std::optional<MultiHitBlock> parse_multi_hit_block(Bytes m, std::size_t pos, std::uint32_t u, std::uint32_t flags,
                                                   std::uint32_t damage) {
  StreamReader r(m, pos);
  MultiHitBlock out;
  if (u == 4) {
    auto count = r.varint(VarintForm::Record);
    if (!count || *count < 1 || *count > 25) return std::nullopt;
    out.count = *count;
  }
  if (flags & 0x20) {
    auto n = r.varint(VarintForm::Record);
    if (!n || *n < 1 || *n > 25) return std::nullopt;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto v = r.varint(VarintForm::Record);
      if (!v) return std::nullopt;
      sum += *v;
    }
    // Staying below a 32-bit damage also makes the narrowing of the sum lossless.
    if (sum >= damage) return std::nullopt;
    out.hits = *n;
    out.sum = static_cast<std::uint32_t>(sum);
  }
  // A wrong layout would usually stop in the middle of other data, so the block must end at a
  // terminator, at a following 04 38 or with the message.
  if (!r.at_end() && !list_terminator_at(m, r.pos())) return std::nullopt;
  out.position = r.pos();
  return out;
}

bool parse_damage(StreamProcessor& p, Bytes m, bool scan_embedded, bool embedded) {
  const auto h = read_varint_at(m, 0);
  if (!h || m.size() < h->length + 2) return false;
  if (!pair_at(m, h->length, 0x04, 0x38)) {
    if (scan_embedded && m.size() >= 6) return scan_embedded_damage(p, m);
    return false;
  }
  std::size_t pos = h->length + 2;
  bool result = false;
  while (pos < m.size()) {
    // The 01 00 separator is optional before the first record and required before each later one.
    // Without it the remaining bytes are left alone and the records so far count.
    if (pair_at(m, pos, 0x01, 0x00)) {
      pos += 2;
    } else if (result) {
      return true;
    }
    const RecordResult record = decode_record(p, m, pos, embedded);
    if (record.outcome == RecordOutcome::End) return result;
    result = true;
    pos = record.end;
  }
  return result;
}

void handle_periodic_message(StreamProcessor& p, Bytes m) {
  const auto h = read_varint_at(m, 0);
  if (!h || !pair_at(m, h->length, 0x05, 0x38)) return;
  StreamReader r(m, h->length + 2);
  const auto target = r.varint();
  if (!target) return;
  const auto type = r.u8();
  if (!type || !(*type == 1 || *type == 2 || *type == 9 || *type == 10 || *type == 11)) return;
  const bool damage_tick = *type == 2 || *type == 10;
  const auto actor = r.varint();
  // Only damage ticks are refused when actor and target are the same; the other types may act on
  // oneself.
  if (!actor || (damage_tick && *actor == *target)) {
    logging::debug(kLogTarget, "DOT: bad actor or self-damage");
    return;
  }
  if (!r.varint()) return;
  const auto skill_field = r.u32_le();
  if (!skill_field) return;
  // The field holds the skill times 100 plus a remainder that is dropped: 1,234,567,800 gives
  // 12,345,678. A field with the top bit set turns negative and one below 100 gives 0, and both
  // are refused next.
  const std::int32_t skill = static_cast<std::int32_t>(*skill_field) / 100;
  if (skill < 1 || skill > static_cast<std::int32_t>(kMaxSkillCode)) return;
  const auto amount = r.varint();
  if (!amount || *amount < 1 || *amount > kMaxDamage) return;

  const auto skill_code = static_cast<std::uint32_t>(skill);
  if (!damage_tick) {
    p.sink().periodic_tick({*actor, skill_code, *amount, static_cast<std::uint8_t>(*type == 11 ? 1 : 0), p.event_time()});
    return;
  }
  // A damage tick counts only if its skill is in dot_ids, which is asked with the code as sent,
  // not a normalized one.
  if (!p.dot_ids.contains(skill_code)) {
    logging::trace(kLogTarget, "DOT: skill {} not in dot_ids (set size={})", skill_code, p.dot_ids.size());
    return;
  }
  DamageEvent event = new_damage_event(p);
  event.actor = *actor;
  event.target = *target;
  event.skill = skill_code;
  event.damage = static_cast<std::int32_t>(*amount);
  event.is_dot = true;
  p.sink().hit(std::move(event));
}

}  // namespace quorrix
