#pragma once
// Who hit one target with what: one damage row per person, skill and DoT flag,
// heal rows of the fight's time span and its ping samples. Unnamed entities are
// folded into a known player by class, by shared power values or, in a dungeon
// party, by the roster's classes.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/types.hpp"
#include "gamedata/lookup.hpp"
#include "records/target_details.hpp"

namespace quorrix {

class DpsCalculator;

// `actor_ids` absent keeps every person; an empty list keeps nobody.
TargetDetailsResponse build_target_details(DpsCalculator& calc, std::uint32_t target,
                                           const std::optional<std::vector<std::uint32_t>>& actor_ids,
                                           bool summary_only);

// The class an unnamed entity's skill code points to. Wider than
// class_from_skill_code for the 16xx families.
ClassId class_of_unnamed_skill(std::uint32_t code);

// The code a skill's row is shown under: its 10,000 family base when the base has
// a name and the code has no other name of its own.
std::uint32_t name_code_of(std::uint32_t code, const SkillNameTable& names);

// A 64-bit total stored in a signed 32-bit field: its low 32 bits.
inline std::int32_t low_32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace quorrix
