/*
 * Turns per-target damage into the meter's rows in passes that build on one another: sum damage
 * per actor, key it by person, fold leftover entities into their owners, drop rows without a
 * class, then compute DPS and share. Merges are first collected as pairs and applied afterwards,
 * so each choice is made on unmerged rows. The class memory is shared state: a build writes the
 * classes it learns from class bytes, and later builds read them by name. Party members without a
 * row come last, since they bring no damage to share out.
 */
#include "dps/meter_rows.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "base/text_fold.hpp"
#include "combat/players.hpp"
#include "dps/row_identity.hpp"
#include "dps/supporter_roster.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kLog = "quorrix_dps_meter_lib::dps_calculator";

// Keys made only of ASCII digits are entity ids shown as names, never remembered.
bool memorable(const std::string& key) {
  // One non-digit is enough: "12a" passes, while "12345" and the empty key fail. The test works on
  // bytes, so letters outside ASCII count as non-digits too.
  return !key.empty() && std::any_of(key.begin(), key.end(), [](char c) { return c < '0' || c > '9'; });
}

// A planned merge: the row `from` is erased and its amount is added to the row `into`.
struct Pair {
  std::uint32_t from;
  std::uint32_t into;
};

// Walks both lists once by advancing the side with the smaller value, which needs both in
// ascending order; otherwise a common value could be stepped over. For {2, 7} and {5, 7} it passes
// 2, then 5, and meets 7 on both sides.
bool shares_value(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j) ++i; else ++j;
  }
  return false;
}

// An id without a name gives an empty string, which the rows use as the mark for "class not
// known".
std::string class_text(ClassId id) {
  auto name = class_name(id);
  return name ? std::string(*name) : std::string();
}

std::uint64_t count_of(const std::map<std::uint32_t, std::uint64_t>& counts, std::uint32_t id) {
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

// Uses the same trimmed, lower-cased key that build_meter_rows writes. A stored empty or "Unknown"
// entry counts as no memory, so the caller goes on to its own fallback.
std::optional<std::string> remembered_class(const ClassMemory& memory, std::string_view name) {
  const std::string key = trimmed_lower(name);
  if (!memorable(key)) return std::nullopt;
  auto it = memory.find(key);
  if (it == memory.end() || it->second.empty() || it->second == "Unknown") return std::nullopt;
  return it->second;
}

bool build_meter_rows(MeterReads& reads, const MeterCopies& copies, const Selection& selection,
                      ClassMemory& memory, DpsSnapshot& out) {
  // Damage and first class byte per actor over the detail targets.
  DamageMap damage;
  std::map<std::uint32_t, ClassId> class_bytes;
  std::vector<const MeterTarget*> detail;
  for (auto id : selection.detail_targets) {
    const MeterTarget* t = copies.find(id);
    if (t == nullptr) continue;
    detail.push_back(t);
    for (const auto& row : t->actors) {
      damage[row.actor] += row.damage;
      // emplace keeps the first class byte met, so with several detail targets their order in the
      // selection decides.
      if (row.class_id != kNoClass) class_bytes.emplace(row.actor, row.class_id);
    }
  }
  // An actor with zero damage still has an entry, so this asks whether there are actor rows, not
  // whether the damage is above zero.
  if (damage.empty()) return false;

  const auto local_player = reads.local_player();
  // The stored id is 64-bit while actor ids are 32-bit, so it is cut to its low 32 bits before it
  // is compared.
  const std::optional<std::uint32_t> me =
      local_player ? std::optional(static_cast<std::uint32_t>(*local_player)) : std::nullopt;
  // Needs the complete damage table: the id chosen for a shared name can depend on the sums of all
  // its owners.
  const NameIndex index = build_name_index(damage, copies.owners, copies.nicknames, me);

  std::map<std::uint32_t, DpsRow> rows;
  double total = 0.0;
  for (const auto& [actor, amount] : damage) {
    auto key = row_key_of(actor, index, copies.nicknames, copies.owners);
    if (!key) continue;  // owner below 1: counted nowhere
    total += static_cast<double>(amount);
    auto [it, created] = rows.try_emplace(key->row_id);
    DpsRow& row = it->second;
    // The memory is asked only when the row is new. A remembered class then wins over this fight's
    // class byte, which fills the job only while it is empty.
    if (created) row.job = remembered_class(memory, key->name).value_or("");
    if (row.nickname != key->name) row.nickname = key->name;
    row.amount += static_cast<double>(amount);
    auto cls = class_bytes.find(actor);
    // Several actors can feed one row. They come in ascending id order, so the lowest one with a
    // byte from 0 to 8 sets the class, and the memory keeps it for later builds.
    if (row.job.empty() && cls != class_bytes.end() && cls->second <= 8) {
      row.job = class_text(cls->second);
      const std::string memory_key = trimmed_lower(key->name);
      if (memorable(memory_key)) memory[memory_key] = row.job;
    }
  }

  const PlayersCopy players = reads.copy_players();
  const PowerScalarCopy scalars = reads.copy_power_scalars();
  std::map<std::uint32_t, std::uint64_t> skill_counts;
  {
    // The same code can occur on several targets, so the lists are joined and sorted before
    // distinct values are counted: {3, 5} and {5, 9} give 3. Without the sort, std::unique would
    // miss equal codes that are not neighbours.
    std::map<std::uint32_t, std::vector<std::uint32_t>> skills;
    for (const MeterTarget* t : detail) {
      for (const auto& row : t->actors) {
        auto& set = skills[row.actor];
        set.insert(set.end(), row.skill_codes.begin(), row.skill_codes.end());
      }
    }
    for (auto& [actor, set] : skills) {
      std::sort(set.begin(), set.end());
      skill_counts[actor] = static_cast<std::uint64_t>(std::unique(set.begin(), set.end()) - set.begin());
    }
  }
  const auto local = local_actor_ids(reads, copies.owners);
  const bool have_local = local && !local->empty();
  auto is_local = [&](std::uint32_t id) { return have_local && local->contains(id); };

  // Summons and unnamed entities folded into their owners' rows.
  std::vector<Pair> pairs;
  // Only rows without a summon link, without a nickname and not of the local player are looked at.
  // The loop reads the rows and changes none, so an earlier merge can't influence a later choice.
  for (const auto& [r, row] : rows) {
    if (copies.owners.contains(r) || copies.nicknames.contains(r) || is_local(r)) continue;
    const bool classless = row.job.empty();
    const bool r_player = players.contains(r);
    if (classless && r_player) continue;
    const std::uint64_t k = count_of(skill_counts, r);
    // A row with a class that is not marked as a player goes to the one nicknamed row of the same
    // class. With none or several, the class can't decide and the power scalars are tried instead.
    if (!classless && !r_player) {
      std::vector<std::uint32_t> same;
      for (const auto& [c, other] : rows) {
        if (c != r && other.job == row.job && copies.nicknames.contains(c)) same.push_back(c);
      }
      if (same.size() == 1) {
        pairs.push_back({r, same.front()});
        continue;
      }
    }
    auto own_scalars = scalars.find(r);
    if (own_scalars == scalars.end() || own_scalars->second.empty() || k == 0) continue;
    std::vector<std::uint32_t> candidates;
    for (const auto& [c, other] : rows) {
      if (c == r) continue;
      // A classless row may match any row that has a class; otherwise both classes must be equal.
      if (!(other.job == row.job || (classless && !other.job.empty()))) continue;
      if (!players.contains(c)) continue;
      // An entity marked as a player is merged only into a row with at least three times its
      // distinct skills: with 4 codes of its own, the other needs 12 or more. Players with similar
      // skill counts thus stay apart.
      if (r_player && count_of(skill_counts, c) < 3 * k) continue;
      auto theirs = scalars.find(c);
      if (theirs == scalars.end() || !shares_value(own_scalars->second, theirs->second)) continue;
      candidates.push_back(c);
    }
    // Exactly one candidate is required; nothing here ranks two of them, so the row then stays as
    // it is.
    if (candidates.size() == 1) {
      pairs.push_back({r, candidates.front()});
      logging::debug(kLog, "Summon {} attributed to owner {} by power scalar {}", r, candidates.front(),
                     fmt::format("{}", own_scalars->second));
    }
  }

  // In a dungeon party, one member per class: that class's damage is that member's.
  std::int32_t dungeon = reads.dungeon_id();
  // A dungeon id found for the selected target's NPC code takes the place of the stored one.
  if (selection.target_id != 0) {
    if (auto code = reads.mob_code_of(selection.target_id)) {
      if (auto d = reads.npc_dungeon_id(*code)) dungeon = *d;
    }
  }
  std::vector<RowSummary> summaries;
  summaries.reserve(rows.size());
  for (const auto& [id, row] : rows) {
    summaries.push_back({row.job, count_of(skill_counts, id), id, saturating_i64(row.amount)});
  }
  if (auto by_class = match_party_by_class(reads, dungeon, summaries)) {
    for (const auto& s : summaries) {
      if (is_local(s.entity)) continue;
      // An earlier pair takes priority over the class match, as a row can be merged away only
      // once.
      if (std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.from == s.entity; })) continue;
      auto m = by_class->find(s.job);
      if (m != by_class->end() && m->second != s.entity) pairs.push_back({s.entity, m->second});
    }
  }
  for (const auto& p : pairs) {
    auto taken = rows.find(p.from);
    if (taken == rows.end()) continue;
    // Copied out before the erase, which invalidates `taken`.
    const double amount = taken->second.amount;
    rows.erase(taken);
    if (auto into = rows.find(p.into); into != rows.end()) into->second.amount += amount;
  }

  // Final values; the divisor is at least one second.
  const PartyRowsCopy party = reads.copy_party_rows();
  const std::int64_t battle_time = battle_time_of(selection, copies);
  // A fight of 400 ms is treated as 1000 ms, so 5000 damage shows as 5000 DPS and not 12500.
  const double divisor = static_cast<double>(std::max<std::int64_t>(battle_time, 1000));
  for (auto it = rows.begin(); it != rows.end();) {
    DpsRow& row = it->second;
    auto member = party.find(row.nickname);
    row.combat_power = member != party.end() ? static_cast<std::int64_t>(member->second.combat_power) : 0;
    // A row still without a class is dropped, except the local player's, which falls back to the
    // memory and then to "Unknown". erase returns the next element, so the loop must not advance
    // again.
    if (row.job.empty()) {
      if (!is_local(it->first)) {
        it = rows.erase(it);
        continue;
      }
      row.job = remembered_class(memory, row.nickname).value_or("Unknown");
    }
    row.dps = (row.amount / divisor) * 1000.0;
    // `total` was summed before rows were dropped, so the shares that remain can add up to less
    // than 100. A total of 0 would divide by zero and gives 0 instead.
    row.damage_contribution = total > 0 ? (row.amount / total) * 100.0 : 0.0;
    ++it;
  }

  out.rows = std::move(rows);
  // Needs the finished rows in `out`, because a member is added only when no row shows that name.
  apply_party_roster(reads, memory, out);
  out.battle_time = battle_time;
  out.target_total_damage = saturating_i64(total);
  // For a target killed in combat with a known maximum, the maximum HP replaces the summed damage;
  // the shares above stay based on the sum.
  if (out.target_max_hp >= 1 && selection.target_id != 0 && reads.was_killed_in_combat(selection.target_id)) {
    out.target_total_damage = out.target_max_hp;
    out.target_current_hp = 0;
  }
  return true;
}

// Picks, for each class held by exactly one party member, the entity with the most distinct
// skills, with damage as the tie-breaker. It returns nothing unless the dungeon id is at least 1
// and the party has two or more members, all with class ids from 0 to 8.
std::optional<std::map<std::string, std::uint32_t>> match_party_by_class(MeterReads& reads, std::int32_t dungeon,
                                                                         const std::vector<RowSummary>& summaries) {
  if (dungeon < 1) return std::nullopt;
  const PartyRowsCopy party = reads.copy_party_rows();
  if (party.size() < 2) return std::nullopt;
  std::map<std::string, int> members;
  for (const auto& [name, row] : party) {
    // One member without a usable class would make the counts per class unreliable, so the whole
    // match is given up, not just that member.
    if (row.class_id > 8) return std::nullopt;
    ++members[class_text(row.class_id)];
  }
  const auto busy = std::count_if(summaries.begin(), summaries.end(),
                                  [](const RowSummary& s) { return s.skill_count > 4; });
  // With a party of 4, a fifth entity using five or more skills ends the match: more people are
  // fighting than the party holds, so a class no longer points to one member.
  if (static_cast<std::size_t>(busy) > party.size()) return std::nullopt;
  std::map<std::string, const RowSummary*> chosen;
  for (const auto& s : summaries) {
    if (s.job.empty()) continue;
    auto m = members.find(s.job);
    if (m == members.end() || m->second != 1) continue;
    auto [it, fresh] = chosen.try_emplace(s.job, &s);
    const RowSummary* best = it->second;
    // 12 skills with 500 damage beat 9 skills with 9000. When both values are equal the earlier
    // summary stays, which is the lower id with the ascending lists both callers pass.
    if (!fresh && (s.skill_count > best->skill_count ||
                   (s.skill_count == best->skill_count && s.damage > best->damage))) {
      it->second = &s;
    }
  }
  std::map<std::string, std::uint32_t> result;
  for (const auto& [job, s] : chosen) result.emplace(job, s->entity);
  return result;
}

// Works in two steps whose order matters: a fresh roster first adds the missing members, then the
// supporter marks are set on all rows, the added ones included. The marks don't depend on the
// roster being fresh.
void apply_party_roster(MeterReads& reads, const ClassMemory& memory, DpsSnapshot& snapshot) {
  const RosterTime roster = reads.roster_time();
  // At an age of exactly 600000 ms the roster is already too old.
  const bool fresh = !roster.stale && now_ms() - roster.updated_ms < kRosterLifetimeMs;
  if (fresh) {
    const PartyRowsCopy party = reads.copy_party_rows();
    std::unordered_set<std::string> shown;
    // Names are trimmed on both sides of the comparison, so outer spaces can't make a member
    // appear twice.
    for (const auto& [id, row] : snapshot.rows) shown.insert(trim_unicode_space(row.nickname));
    for (const auto& [name, member] : party) {
      if (shown.contains(trim_unicode_space(name))) continue;
      // The slot is capped at 64: slot 3 gives 90000003 and slot 200 gives 90000064. An entity id
      // known for the name is preferred as long as no row uses it.
      std::uint32_t row_id = kPlaceholderBase + std::min<std::uint32_t>(member.slot, 64);
      if (auto entity = reads.entity_of_nickname(name); entity && !snapshot.rows.contains(*entity)) row_id = *entity;
      std::string job;
      if (member.class_id <= 8) {
        job = class_text(member.class_id);
      } else {
        job = remembered_class(memory, name).value_or("Unknown");
      }
      DpsRow row;
      row.job = std::move(job);
      row.nickname = name;
      row.combat_power = static_cast<std::int64_t>(member.combat_power);
      // try_emplace leaves a row already under this id untouched, so a member without damage can't
      // overwrite it.
      snapshot.rows.try_emplace(row_id, std::move(row));
    }
  }

  const SupporterRosterHandle supporters = reads.supporter_roster();
  if (!supporters || supporters->keys.empty()) return;
  const PartyRowsCopy party = reads.copy_party_rows();
  const std::uint16_t default_server = reads.local_server_id();
  for (auto& [id, row] : snapshot.rows) {
    const std::string name = trim_unicode_space(row.nickname);
    if (name.empty()) continue;
    auto member = party.find(name);
    const std::uint64_t dbid = member != party.end() ? member->second.dbid : 0;
    std::uint16_t server = reads.server_id_of_nickname(name);
    // Server 0 means none is known for this name, so the local one is assumed.
    if (server == 0) server = default_server;
    row.is_supporter = supporters::is_supporter(*supporters, name, dbid, server);
  }
}

}  // namespace quorrix
