/*
 * Builds DamageEvents through chained setters. hit() starts from a usable default event, each
 * setter changes the stored event and returns the same builder, and the conversion or event()
 * hands out a copy.
 */
#pragma once
// Readable DamageEvent fixtures: hit(actor, target).skill(11010000).damage(700).at(1000)
#include <cstdint>
#include <initializer_list>

#include "base/types.hpp"

namespace quorrix::testing {

inline constexpr std::uint32_t kGladiatorSkill = 11'010'000;  // class 0
inline constexpr std::uint32_t kClericSkill = 17'010'000;     // class 5
inline constexpr std::uint32_t kMobSkill = 2'000'000;
inline constexpr std::int64_t kT0 = 1'700'000'000'000;

class HitBuilder {
 public:
  HitBuilder(std::uint32_t actor, std::uint32_t target) {
    // Shared by the builders of the whole process, so each constructed builder takes the next
    // sequence number. One builder converted twice yields two events with the same number.
    static std::uint64_t next_seq = 0;
    e_.actor = actor;
    e_.target = target;
    e_.skill = kGladiatorSkill;
    e_.damage = 100;
    e_.seq = ++next_seq;
    e_.timestamp = static_cast<std::uint64_t>(kT0);
  }
  HitBuilder& skill(std::uint32_t s) { e_.skill = s; return *this; }
  HitBuilder& damage(std::int32_t d) { e_.damage = d; return *this; }
  HitBuilder& multi(std::int32_t count, std::int32_t damage) {
    e_.multi_hit_count = count;
    e_.multi_hit_damage = damage;
    return *this;
  }
  HitBuilder& extra(std::int32_t x) { e_.extra = x; return *this; }
  HitBuilder& at(std::int64_t ms) { e_.timestamp = static_cast<std::uint64_t>(ms); return *this; }
  HitBuilder& dot() { e_.is_dot = true; return *this; }
  HitBuilder& specs(std::initializer_list<std::uint8_t> codes) { e_.specs = codes; return *this; }
  // Adds a flag to those set by earlier calls, whereas specs() replaces its list; `i` must be a
  // valid index into skill_specs.
  HitBuilder& skill_spec(std::size_t i) { e_.skill_specs[i] = true; return *this; }
  operator DamageEvent() const { return e_; }
  DamageEvent event() const { return e_; }

 private:
  DamageEvent e_;
};

inline HitBuilder hit(std::uint32_t actor, std::uint32_t target) { return HitBuilder(actor, target); }

}  // namespace quorrix::testing
