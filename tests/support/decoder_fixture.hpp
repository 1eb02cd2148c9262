/*
 * Sets up one decoder for a test and reads back what it recorded. feed() passes bytes to the
 * processor, and the readers look up targets, skill rows and heals in the storage that came with
 * that decoder.
 */
#pragma once
// A fresh storage, name tables and stream processor, with readers for what the
// decoders recorded.
#include <memory>
#include <optional>
#include <string_view>

#include "combat/data_storage.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "pipeline/decoder_factory.hpp"
#include "support/stream_builder.hpp"

namespace qxtest {

// A target, a player and one of the player's skills (class 0).
inline constexpr std::uint32_t kBoss = 5000;
inline constexpr std::uint32_t kPlayer = 700;
inline constexpr std::uint32_t kSkill = 11'010'000;

struct DecoderFixture {
  // Must stay the first member: the ones below are initialised from it in declaration order, and
  // `processor` refers to an object it holds.
  quorrix::Decoder decoder = quorrix::make_decoder();
  std::shared_ptr<quorrix::DataStorage> storage = decoder.storage;
  std::shared_ptr<quorrix::SkillNameTable> skills = decoder.names.skill_names;
  std::shared_ptr<quorrix::NpcTable> npcs = decoder.names.npc_names;
  quorrix::StreamProcessor& processor = *decoder.processor;

  // Gives the processor a fixed time from the start; feed_packets() on this processor clears it
  // again.
  DecoderFixture() { processor.time_override = 1'700'000'000'000; }

  // Skill names as the JSON text of a skill-name file.
  void name_skills(std::string_view json) { quorrix::load_skill_names(*skills, json); }
  std::size_t feed(const ByteVec& chunk) { return quorrix::process_chunk(processor, chunk); }

  std::optional<quorrix::TargetRecord> target(std::uint32_t id) const { return storage->target_record_of(id); }
  // Looks up target, actor, then skill key, and a miss at any step gives nullopt, so an absent row
  // differs from a row of zeros. is_dot is part of the key, so 0 and 1 name separate rows of one
  // skill.
  std::optional<quorrix::SkillStats> row(std::uint32_t target_id, std::uint32_t actor, std::uint32_t skill,
                                         std::uint8_t is_dot = 0) const {
    auto t = target(target_id);
    if (!t) return std::nullopt;
    auto a = t->actors.find(actor);
    if (a == t->actors.end()) return std::nullopt;
    auto s = a->second.skills.find(quorrix::SkillKey{skill, is_dot});
    if (s == a->second.skills.end()) return std::nullopt;
    return s->second;
  }
  std::int64_t total(std::uint32_t target_id) const {
    auto t = target(target_id);
    return t ? t->total_damage : 0;
  }
  std::size_t target_count() const { return storage->snapshot_targets().size(); }
  std::int64_t heal_total(std::uint32_t healer, std::uint32_t skill, std::uint8_t periodic) const {
    // Copies the records, so the iterators below stay valid after the temporary from read() is
    // gone at the end of this statement.
    auto heals = storage->read()->heal_records;
    auto h = heals.find(healer);
    if (h == heals.end()) return 0;
    auto r = h->second.find(quorrix::SkillKey{skill, periodic});
    return r == h->second.end() ? 0 : r->second.total;
  }
};

}  // namespace qxtest
