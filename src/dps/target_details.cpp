/*
 * Builds the detail view of one target: a row per person and skill, then heals, ping samples and
 * maximum HP unless only a summary is wanted. Identity is settled first: names give row ids, and
 * aliases link unnamed owners to others by class, shared power values or the party roster. The
 * actor filter and both kinds of rows go through person_of, so the aliases must be complete before
 * its first call. Rows gather in ordered maps, which keeps their order independent of the hash
 * tables.
 */
#include "dps/target_details.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/arith.hpp"
#include "combat/ping_tracker.hpp"
#include "combat/players.hpp"
#include "dps/dps_calculator.hpp"
#include "dps/row_identity.hpp"
#include "dps/target_selection.hpp"

namespace quorrix {
namespace {

// Start value of a minimum before the first hit is merged, and also the cap for a heal's summed
// ticks.
constexpr std::int32_t kNoMin = std::numeric_limits<std::int32_t>::max();
// Gives periodic rows a key of their own beside the direct ones: code 11020000 is filed under
// 1011020000. It is used in map keys only; the row's own code stays plain.
constexpr std::uint32_t kPeriodicKeyOffset = 1'000'000'000;

std::string class_text_of(ClassId id) {
  auto name = class_name(id);
  return name ? std::string(*name) : std::string();
}

// Actor rows and their statistics in ascending order, so every run of the same
// state visits them alike (the first match decides a class).
struct ActorView {
  std::uint32_t actor = 0;
  std::uint32_t owner = 0;
  // Points into the target record, as the skill pointers do, so the record must outlive the views.
  const ActorStats* stats = nullptr;
  std::vector<const SkillStats*> skills;  // ascending (code, DoT flag)
};

// Actors whose root owner is not a positive id are left out here, so they get no damage row and
// take no part in the matching.
std::vector<ActorView> actor_views(const TargetRecord& record, const OwnerCopy& owners) {
  std::vector<ActorView> out;
  for (const auto& [actor, stats] : record.actors) {
    ActorView v{actor, root_owner(actor, owners), &stats, {}};
    if (!positive_id(v.owner)) continue;
    for (const auto& [key, s] : stats.skills) v.skills.push_back(&s);
    std::sort(v.skills.begin(), v.skills.end(), [](const SkillStats* a, const SkillStats* b) {
      // One skill can have a direct and a periodic entry, so the DoT flag settles their order.
      return std::pair(a->skill, a->is_dot) < std::pair(b->skill, b->is_dot);
    });
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const ActorView& a, const ActorView& b) { return a.actor < b.actor; });
  return out;
}

// The first code that yields a class decides, which is the lowest one; the skills are not weighed
// against each other.
ClassId class_from_skills(const ActorView& v) {
  for (const SkillStats* s : v.skills) {
    if (ClassId c = class_of_unnamed_skill(s->skill); c != kNoClass) return c;
  }
  return kNoClass;
}

// Moves past the smaller front value until both are equal or one list ends. An empty list shares
// nothing.
bool share_a_value(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // Both ascending.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    a[i] < b[j] ? ++i : ++j;
  }
  return false;
}

// Wraps around on extreme times, where a plain signed subtraction would be undefined.
std::int64_t relative(std::int64_t t, std::int64_t start) { return wrapping_sub(t, start); }

// Adds one actor's statistics for one skill to a row that may already hold those of other actors,
// such as the person's summons. Counters wrap on overflow, while damage and healing stop at their
// limit, so a huge sum can't turn negative.
void merge_stats(DetailSkillEntry& row, const SkillStats& s, std::int64_t start) {
  row.time = wrapping_add(row.time, s.hits);
  row.dmg = saturating_add(row.dmg, s.damage);
  row.multi_hit_count = wrapping_add(row.multi_hit_count, s.multi_hit_count);
  row.multi_hit_damage = saturating_add(row.multi_hit_damage, s.multi_hit_damage);
  row.multi_hit_hits = wrapping_add(row.multi_hit_hits, s.multi_hit_hits);
  row.min_dmg = std::min(row.min_dmg, s.min_damage);
  row.max_dmg = std::max(row.max_dmg, s.max_damage);
  row.crit = wrapping_add(row.crit, s.crit);
  row.shield_block = wrapping_add(row.shield_block, s.shield_block);
  row.parry = wrapping_add(row.parry, s.parry);
  row.back = wrapping_add(row.back, s.back);
  row.frontal = wrapping_add(row.frontal, s.frontal);
  row.perfect = wrapping_add(row.perfect, s.perfect);
  row.double_hit = wrapping_add(row.double_hit, s.double_hit);
  row.iron_wall = wrapping_add(row.iron_wall, s.iron_wall);
  row.regeneration = wrapping_add(row.regeneration, s.regeneration);
  row.perfect_block = wrapping_add(row.perfect_block, s.perfect_block);
  row.miss = wrapping_add(row.miss, s.miss);
  row.resist = wrapping_add(row.resist, s.resist);
  row.regen = saturating_add(row.regen, s.regen);
  // Times are appended source by source, so the list as a whole is not sorted by time.
  for (std::int64_t t : s.hit_times) row.hit_timestamps.push_back(relative(t, start));
  // A flag set by one source stays set. The shorter of the two lists ends the loop.
  for (std::size_t i = 0; i < row.specs.size() && i < s.skill_specs.size(); ++i) {
    if (s.skill_specs[i] != 0) row.specs[i] = true;
  }
}

// An empty name stays empty, so a suffix never stands alone.
std::string suffixed(std::string name, bool periodic, const char* suffix) {
  if (periodic && !name.empty()) name += suffix;
  return name;
}

}  // namespace

// Reads the class from the digits of the code. In 11020000 the lead is 11 and the next two digits,
// 02, are not zero, which gives class 0. When those two are zero, only lead 16 with 11 to 13 in
// the hundreds gives a class: 16001200 yields 6. The two low ranges are tested first because the
// eight-digit check would reject them.
ClassId class_of_unnamed_skill(std::uint32_t c) {
  if ((c >= 100'510 && c <= 103'500) || (c >= 109'300 && c <= 109'362)) return 6;
  if (c < 10'000'000 || c > 19'999'999) return kNoClass;
  const std::uint32_t lead = c / 1'000'000;
  if ((c / 10'000) % 100 != 0) {
    // The leads don't follow the class ids in order: 13 gives 3 but 14 gives 2, and 16 gives 6 but
    // 17 gives 5. The class can't be computed as lead minus 11.
    switch (lead) {
      case 11: return 0;
      case 12: return 1;
      case 13: return 3;
      case 14: return 2;
      case 15: return 4;
      case 16: return 6;
      case 17: return 5;
      case 18: return 7;
      case 19: return 8;
      default: return kNoClass;
    }
  }
  const std::uint32_t e = (c / 100) % 100;
  return (lead == 16 && e >= 11 && e <= 13) ? ClassId{6} : kNoClass;
}

// Folds variants of a skill into the code rounded down to 10000, unless the variant has a
// different name of its own. If 11020005 has no name or shares that of 11020000, the result is
// 11020000. When the base has no name, the code stays as it is.
std::uint32_t name_code_of(std::uint32_t code, const SkillNameTable& names) {
  const std::uint32_t base = (code / 10'000) * 10'000;
  const std::string base_name = skill_name(names, base);
  if (base_name.empty()) return code;
  const std::string own = skill_name(names, code);
  return (!own.empty() && own != base_name) ? code : base;
}

// Without actor_ids nothing is filtered; an empty list is still a filter and lets no row through.
TargetDetailsResponse build_target_details(DpsCalculator& calc, std::uint32_t target,
                                           const std::optional<std::vector<std::uint32_t>>& actor_ids,
                                           bool summary_only) {
  MeterReads& reads = calc.reads();
  TargetDetailsResponse out;
  out.target_id = static_cast<std::int32_t>(target);

  // Step 0: the record.
  const auto record = reads.storage()->target_record_of(target);
  if (!record) return out;
  const std::int64_t start = record->first_hit_ms;
  const std::int64_t last = record->last_hit_ms;
  out.total_target_damage = low_32(record->total_damage);
  // A last hit before the first gives 0 rather than a negative duration.
  out.battle_time = std::max<std::int64_t>(saturating_sub(last, start), 0);
  out.start_time = start;

  // Step 1: identity inputs and the row id of an entity.
  const OwnerCopy owners = reads.copy_summon_owners();
  const NicknameCopy nicknames = reads.copy_nicknames();
  const PlayersCopy players = reads.copy_players();
  const PowerScalarCopy scalars = reads.copy_power_scalars();
  const auto local = reads.local_player();
  DamageMap damage;
  for (const auto& [actor, stats] : record->actors) damage[actor] = stats.damage;
  const NameIndex index = build_name_index(damage, owners, nicknames,
                                           local ? std::optional(static_cast<std::uint32_t>(*local)) : std::nullopt);
  // An id whose name is not in the index, for example one without damage on this target, stands
  // for itself.
  auto row_id = [&](std::uint32_t e) {
    auto it = index.find(display_name_of(e, nicknames, owners));
    return it != index.end() ? it->second : e;
  };
  const std::vector<ActorView> views = actor_views(*record, owners);

  // Steps 2-4: class map, skill-code sets, known players.
  std::unordered_map<std::uint32_t, std::string> class_map;
  std::unordered_map<std::uint32_t, std::set<std::uint32_t>> skill_sets;
  std::vector<std::uint32_t> known_players;  // ascending, distinct
  for (const auto& v : views) {
    const std::uint32_t r = row_id(v.owner);
    // Actors come in ascending id order, and the first with a class byte sets the class of the
    // row; later ones can't change it.
    if (!class_map.contains(r) && v.stats->class_id != kNoClass) class_map[r] = class_text_of(v.stats->class_id);
    for (const SkillStats* s : v.skills) skill_sets[r].insert(s->skill);
    if (players.contains(v.owner)) known_players.push_back(r);
  }
  std::sort(known_players.begin(), known_players.end());
  // Several actors of one player add the same id. Left in twice, it would count as two matches in
  // step 5 and spoil the only one.
  known_players.erase(std::unique(known_players.begin(), known_players.end()), known_players.end());
  auto set_size = [&](std::uint32_t id) -> std::size_t {
    auto it = skill_sets.find(id);
    return it == skill_sets.end() ? 0 : it->second.size();
  };

  // Step 5: unnamed entities by class, then by shared power values.
  std::map<std::uint32_t, std::uint32_t> alias;
  const auto local_ids = local_actor_ids(reads, owners);
  std::unordered_set<std::uint32_t> handled;
  for (const auto& v : views) {
    const std::uint32_t o = v.owner;
    if (owners.contains(o) || nicknames.contains(o) || (local_ids && local_ids->contains(o))) continue;
    // Several actors can share an owner. The one with the lowest id decides for it, and the others
    // are skipped.
    if (!handled.insert(o).second) continue;
    const bool is_player = players.contains(o);
    const ClassId cls = class_from_skills(v);
    const std::string cls_name = class_text_of(cls);
    // An owner not marked as a player goes to the only nicknamed id of its class. With none or
    // several, the shared values below are tried.
    if (cls != kNoClass && !is_player) {
      std::optional<std::uint32_t> only;
      int count = 0;
      for (const auto& [k, name] : class_map) {
        if (k == o || name != cls_name || !nicknames.contains(k)) continue;
        ++count;
        only = k;
      }
      if (count == 1) {
        alias[o] = *only;
        continue;
      }
    }
    auto own_values = scalars.find(o);
    if (own_values == scalars.end() || own_values->second.empty()) continue;
    const std::size_t n = set_size(o);
    // With n at 0 the size test below would let every candidate through, so a player without
    // skills is left alone.
    if (is_player && n == 0) continue;
    std::optional<std::uint32_t> only;
    int count = 0;
    for (std::uint32_t k : known_players) {
      if (k == o) continue;
      // When the skills reveal no class, the comparison is skipped and the power values decide
      // alone.
      if (cls != kNoClass) {
        auto c = class_map.find(k);
        if (c == class_map.end() || c->second != cls_name) continue;
      }
      // A player with 5 distinct codes is linked only to one with 15 or more, so two players of
      // similar activity are not joined.
      if (is_player && set_size(k) < 3 * n) continue;
      auto values = scalars.find(k);
      if (values == scalars.end() || !share_a_value(values->second, own_values->second)) continue;
      ++count;
      only = k;
    }
    // Two or more matches leave the owner without an alias, since nothing tells them apart.
    if (count == 1) alias[o] = *only;
  }

  // Step 6: in a dungeon party, owners left over are matched to the roster by class.
  {
    std::map<std::uint32_t, RowSummary> summaries;
    std::map<std::uint32_t, std::set<std::uint32_t>> codes;
    for (const auto& v : views) {
      if (alias.contains(v.owner)) continue;
      RowSummary& s = summaries[v.owner];
      s.entity = v.owner;
      if (s.job.empty()) {
        // A class byte from 0 to 8 is preferred, and the skill codes are the fallback. Further
        // actors of the owner are asked only while the job is still empty.
        const ClassId cls = v.stats->class_id < 9 ? v.stats->class_id : class_from_skills(v);
        s.job = class_text_of(cls);
      }
      for (const SkillStats* st : v.skills) codes[v.owner].insert(st->skill);
      s.damage = wrapping_add(s.damage, v.stats->damage);
    }
    std::vector<RowSummary> list;
    for (auto& [id, s] : summaries) {
      s.skill_count = codes[id].size();
      list.push_back(s);
    }
    std::int32_t dungeon = reads.dungeon_id();
    // As in build_meter_rows, a dungeon id found for the target's NPC code wins over the stored
    // one.
    if (auto code = reads.mob_code_of(target)) {
      if (auto d = reads.npc_dungeon_id(*code)) dungeon = *d;
    }
    if (auto by_class = match_party_by_class(reads, dungeon, list)) {
      for (const auto& s : list) {
        auto m = by_class->find(s.job);
        // If entity 40 stands for a class, entity 52 of the same class gets the alias 40. Entity
        // 40 gets none, so it stays its own person.
        if (m != by_class->end() && m->second != s.entity) alias[s.entity] = m->second;
      }
    }
  }
  // Takes the alias first, if there is one, and then the id chosen for that name, so actors of one
  // person end in the same row.
  auto person_of = [&](std::uint32_t o) {
    auto it = alias.find(o);
    return row_id(it != alias.end() ? it->second : o);
  };

  // Step 7: the actor filter.
  std::optional<std::unordered_set<std::uint32_t>> filter;
  // The damage loop tests owner ids, so the request is widened to each owner that ends in a wanted
  // person's row. Asking for a player thus also brings in the unnamed entities linked to them.
  if (actor_ids) {
    std::unordered_set<std::uint32_t> wanted;
    for (std::uint32_t a : *actor_ids) wanted.insert(row_id(a));
    filter.emplace(actor_ids->begin(), actor_ids->end());
    for (const auto& v : views) {
      if (wanted.contains(person_of(v.owner))) filter->insert(v.owner);
    }
    for (const auto& [x, y] : alias) {
      if (wanted.contains(row_id(y))) filter->insert(x);
    }
  }

  // Step 8: damage rows.
  static const SkillNameTable kNoNames;
  // Stands in an empty table when no names are loaded, so the code below needs no null check.
  const SkillNameTable& names = calc.skill_names() ? *calc.skill_names() : kNoNames;
  std::map<std::pair<std::uint32_t, std::uint32_t>, DetailSkillEntry> rows;
  for (const auto& v : views) {
    if (filter && !filter->contains(v.owner)) continue;
    const std::uint32_t r = person_of(v.owner);
    for (const SkillStats* s : v.skills) {
      const std::uint32_t code = name_code_of(s->skill, names);
      const bool dot = s->is_dot != 0;
      // Actors of one person and variants of one skill meet under the same key, so the row often
      // exists already. Only a fresh one gets its fixed fields.
      auto [it, fresh] = rows.try_emplace({r, dot ? code + kPeriodicKeyOffset : code});
      DetailSkillEntry& row = it->second;
      if (fresh) {
        row.actor_id = static_cast<std::int32_t>(r);
        row.code = static_cast<std::int32_t>(code);
        row.name = suffixed(skill_name_with_fallback(names, code), dot, " - DOT");
        row.job = class_text_of(class_from_skill_code(code));
        // Must be set before merge_stats runs; a start of 0 would stay the minimum whatever the
        // hits were.
        row.min_dmg = kNoMin;
        row.is_dot = dot;
        row.specs.assign(5, false);
      }
      merge_stats(row, *s, start);
    }
  }
  for (auto& [key, row] : rows) {
    // A row that never received a real minimum shows 0 instead of the start value.
    if (row.min_dmg == kNoMin) row.min_dmg = 0;
    out.skills.push_back(std::move(row));
  }

  // Step 9: summary mode stops here.
  if (summary_only) return out;

  // Step 10: heal rows, ticks windowed to [first, last].
  std::map<std::pair<std::uint32_t, std::uint32_t>, DetailSkillEntry> heals;
  const HealRecordMap heal_records = reads.storage()->collect_periodic_rows();
  std::vector<std::uint32_t> healers;
  for (const auto& [h, skills] : heal_records) healers.push_back(h);
  // The hash table has no fixed order. Sorting makes healers that share a row append their ticks
  // in the same order on every run.
  std::sort(healers.begin(), healers.end());
  for (std::uint32_t h : healers) {
    const std::uint32_t o = root_owner(h, owners);
    if (!positive_id(o)) continue;
    const std::uint32_t r = person_of(o);
    if (filter && !filter->contains(r)) continue;
    std::vector<const HealRow*> list;
    for (const auto& [key, heal] : heal_records.at(h)) list.push_back(&heal);
    std::sort(list.begin(), list.end(), [](const HealRow* a, const HealRow* b) {
      return std::pair(a->skill, a->periodic) < std::pair(b->skill, b->periodic);
    });
    for (const HealRow* heal : list) {
      const bool hot = heal->periodic != 0;
      // The row is made before its ticks are checked, so a heal without ticks in the window still
      // appears, with an amount of 0.
      auto [it, fresh] = heals.try_emplace({r, hot ? heal->skill + kPeriodicKeyOffset : heal->skill});
      DetailSkillEntry& row = it->second;
      if (fresh) {
        row.actor_id = static_cast<std::int32_t>(r);
        row.code = static_cast<std::int32_t>(heal->skill);
        row.name = suffixed(skill_name_with_fallback(names, heal->skill), hot, " - HoT");
        row.job = class_text_of(class_from_skill_code(heal->skill));
        row.is_dot = hot;
      }
      std::int64_t sum = 0;
      for (const auto& [t, amount] : heal->ticks) {
        // The heal records are not fetched by target, so the time window alone ties them to this
        // fight. Ticks exactly at either end count.
        if (t < start || t > last) continue;
        row.time = wrapping_add(row.time, 1);
        row.hit_timestamps.push_back(relative(t, start));
        // Compares the tick with the room left before adding: with 10 left, a tick of 25 gives the
        // cap. The result therefore doesn't exceed what the 32-bit cast below can hold.
        sum = amount > kNoMin - sum ? kNoMin : sum + amount;  // only the capped sum is kept
      }
      row.dmg = saturating_add(row.dmg, static_cast<std::int32_t>(sum));
    }
  }
  for (auto& [key, row] : heals) out.heal_skills.push_back(std::move(row));

  // Step 11: ping samples of the window, relative to its start.
  if (const auto& ping = calc.ping_tracker()) {
    // The query takes absolute times, so the samples are shifted only after it returns.
    out.ping_history = ping->history_between(start, last);
    for (auto& p : out.ping_history) p.ts_ms = relative(p.ts_ms, start);
  }

  // Step 12: the full response.
  out.max_hp = reads.max_hp_of(target).value_or(0);
  return out;
}

}  // namespace quorrix
