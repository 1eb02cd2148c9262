/*
 * Parses the three embedded id lists and answers membership questions about them. Each accessor
 * parses its text on the first call and keeps the set for the rest of the run; a text that does
 * not parse gives an empty set instead of an error. The predicates go through a range-checked
 * contains, since callers pass unsigned ids while the sets hold signed ones.
 */
#include "gamedata/tables.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "gamedata/overworld_maps_text.hpp"
#include "gamedata/resource_skills_text.hpp"
#include "gamedata/summon_npcs_text.hpp"

namespace quorrix {
namespace {
using Json = nlohmann::json;

// One bad element fails the whole list, while a repeated id is simply kept once. Unsigned and
// signed values are tested apart because a large unsigned number would turn negative if read as a
// signed 64-bit one.
Result<IdSet> read_ids(const Json& list) {
  if (!list.is_array()) return Err("invalid type: expected a sequence");
  IdSet ids;
  for (const Json& v : list) {
    // Only plain integers: a fraction or exponent reads as a float.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > INT32_MAX) return Err("invalid value: expected i32");
      ids.insert(static_cast<std::int32_t>(v.get<std::uint64_t>()));
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < INT32_MIN || n > INT32_MAX) return Err("invalid value: expected i32");
      ids.insert(static_cast<std::int32_t>(n));
    } else {
      return Err("invalid type: expected i32");
    }
  }
  return ids;
}

// Without the range check 4294967295 would be cast to -1 and could match a negative id in the set.
bool contains(const IdSet& set, std::uint32_t id) {
  return id <= static_cast<std::uint32_t>(INT32_MAX) && set.contains(static_cast<std::int32_t>(id));
}

IdSet parse_or_empty(std::string_view text, std::string_view key) {
  auto ids = parse_id_table(text, key);
  return ids ? std::move(*ids) : IdSet{};
}
}  // namespace

Result<IdSet> parse_id_table(std::string_view text, std::string_view key) {
  // The parser keeps one member of a repeated key, so count them while parsing.
  int occurrences = 0;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the outermost object, so a member of the same name deeper down is not counted.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() && parsed.get<std::string>() == key) {
      ++occurrences;
    }
    return true;
  };
  Json root = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Err("invalid JSON or trailing characters");
  if (root.is_object()) {
    if (occurrences > 1) return Err(fmt::format("duplicate field `{}`", key));
    auto it = root.find(std::string(key));
    if (it == root.end()) return Err(fmt::format("missing field `{}`", key));
    return read_ids(*it);
  }
  if (root.is_array()) {
    // The array form holds the id list as its single element: [[1, 2]] gives 1 and 2, while [1, 2]
    // is refused for having two elements.
    if (root.empty()) return Err("invalid length 0, expected struct Table with 1 element");
    if (root.size() > 1) return Err("trailing characters");
    return read_ids(root[0]);
  }
  return Err("invalid type: expected struct Table");
}

const IdSet& summon_npc_table() {
  // Initialization of a function-local static runs once even when several threads make the first
  // call together.
  static const IdSet set = parse_or_empty(embedded::kSummonNpcTableText, "npcs");
  return set;
}
const IdSet& overworld_map_table() {
  static const IdSet set = parse_or_empty(embedded::kOverworldMapTableText, "maps");
  return set;
}
const IdSet& resource_skill_table() {
  static const IdSet set = parse_or_empty(embedded::kResourceSkillTableText, "skills");
  return set;
}

bool is_summon_npc(std::uint32_t code) { return contains(summon_npc_table(), code); }
bool is_overworld_map(std::uint32_t map_id) { return contains(overworld_map_table(), map_id); }
bool is_resource_skill(std::uint32_t code) { return contains(resource_skill_table(), code); }

bool is_ordinary_npc(const NpcTable& npcs, std::uint32_t code) {
  // With no summon ids known, a summon could not be told from other NPCs, so no code is called
  // ordinary.
  if (summon_npc_table().empty()) return false;
  if (!npcs.contains(code)) return false;
  return !contains(summon_npc_table(), code);
}

}  // namespace quorrix
