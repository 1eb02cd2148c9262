/*
 * Runs the stream decoder on byte chunks and turns its callbacks into text. RecordingDecoder ties
 * one sink to one stream processor; feed() passes a chunk to process_chunk, the processor calls
 * the sink's overrides, these format their record through add() into the shared list of lines, and
 * feed() returns the part that is new. The public fields of the sink hold the answers to the
 * decoders' questions, so a test sets them before it feeds the chunk they matter for.
 */
#pragma once
// A decode sink that writes down every record it is handed, one short line per
// record, in arrival order, and answers the decoders' questions from plain sets.
// Decoder tests compare those lines with the records a fixture should yield,
// without a combat storage.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decode/sink.hpp"
#include "decode/stream_processor.hpp"

namespace qxtest {

class RecordingSink final : public quorrix::DecodeSink {
 public:
  // Every id of 100 and above is an accepted entity, as after no spawn at all.
  std::set<std::uint32_t> players;
  // Empty by default, so is_known_npc() says no to each id until a test inserts some.
  std::set<std::uint32_t> known_npcs;
  std::optional<std::string> local_nickname;
  // The answer of spawn(); the spawn line is written whichever way this is set.
  bool spawns_handled = false;
  // The answer of loot_name(), and of marker_name() when the name is sure.
  bool names_taken = true;
  // Abnormal frames are written down only when they say something.
  std::vector<std::string> lines;

  // The id is signed here, so negative values are refused along with 0 to 99.
  bool is_accepted_entity(std::int32_t id) override { return id >= 100; }
  bool is_player(std::uint32_t entity) override { return players.contains(entity); }
  bool is_known_npc(std::uint32_t entity) override { return known_npcs.contains(entity); }
  std::optional<std::string> unbound_local_nickname() override { return local_nickname; }

  void hit(quorrix::DamageEvent&& e) override {
    add("hit {}>{} skill {} damage {}{}", e.actor, e.target, e.skill, e.damage, e.is_dot ? " dot" : "");
  }
  void skill_use(const quorrix::SkillUse& u) override {
    add("skill-use {}>{} skill {}{}", u.actor, u.target, u.skill, u.resisted ? " resisted" : "");
  }
  void power_scalar(const quorrix::PowerScalar& s) override { add("power {} {}", s.actor, s.power); }
  void periodic_tick(const quorrix::PeriodicTick& t) override {
    add("heal {} skill {} amount {}{}", t.entity, t.skill, t.amount, t.periodic ? " periodic" : "");
  }
  void max_hp(const quorrix::MaxHp& hp) override { add("max-hp {} {}", hp.entity, hp.value); }
  void entity_state(const quorrix::EntityState& s) override { add("hp {} {}", s.entity, s.hp); }
  void killed(std::uint32_t entity) override { add("killed {}", entity); }
  void zone_change() override { add("zone-change"); }
  void map(std::uint32_t map_id) override { add("map {}", map_id); }
  void abnormal_frame(const quorrix::AbnormalFrame& f) override {
    using Kind = quorrix::AbnormalFrame::Kind;
    if (f.kind == Kind::Gone) add("abnormal-gone {}", f.entity);
    if (f.kind == Kind::MapLoad) add("abnormal-map-load");
    // An event of kind None leaves no line. The kind is printed as its number, and own_entity,
    // when present, is shown in place of the event's entity.
    if (f.kind == Kind::Event && f.event.kind != quorrix::AbnormalEventKind::None)
      add("abnormal {} entity {}", static_cast<int>(f.event.kind), f.event.own_entity.value_or(f.event.entity));
  }
  bool spawn(const quorrix::SpawnRecord& s) override {
    add("spawn {} kind {}", s.entity, s.kind);
    return spawns_handled;
  }
  void summon_muted(std::uint32_t entity) override { add("summon-muted {}", entity); }
  // The arrow points from the summon to its owner: summon 7 of owner 5 reads "owner 5<-7", with
  // the name after a space if there is one.
  void owner_record(const quorrix::OwnerRecord& r, const std::optional<std::string>& name) override {
    add("owner {}<-{}{}", r.owner, r.summon, name ? " " + *name : "");
  }
  void entity_name(const quorrix::EntityName& r) override { add("entity-name {} {}", r.entity, r.name); }
  bool loot_name(std::uint32_t entity, const std::string& name) override {
    add("loot-name {} {}", entity, name);
    return names_taken;
  }
  bool marker_name(const quorrix::FoundName& n, bool sure) override {
    add("marker-name {} {}{}", n.entity, n.name, sure ? " sure" : "");
    // An unsure name is answered with false even when names_taken is true, but its line has been
    // written by then.
    return sure && names_taken;
  }
  void pattern_name(const quorrix::FoundName& n) override { add("pattern-name {} {}", n.entity, n.name); }
  void loot_record(const quorrix::LootRecord& r) override {
    add("loot {} by {} {} server {}", r.entity, r.looter, r.name, r.server);
  }
  void character_list_entry(const quorrix::CharacterListEntry& e) override {
    add("character {} {}", e.entity, e.name);
  }
  void identity_record(const quorrix::IdentityRecord& r) override {
    add("identity {} {}{}", r.entity, r.name.value_or("(unnamed)"), r.self ? " self" : "");
  }
  void party_roster(quorrix::PartyRoster r) override {
    add("party {} members dungeon {}{}", r.members.size(), r.dungeon, r.complete ? " complete" : "");
  }
  void party_scope_identity(std::uint32_t entity) override { add("party-scope {}", entity); }
  void own_stats_identity(std::uint32_t entity) override { add("own-stats {}", entity); }

 private:
  // Taking a fmt::format_string lets the compiler check the placeholders against the argument
  // types, so a format that doesn't fit its record fails to build instead of throwing in a test.
  template <class... A>
  void add(fmt::format_string<A...> f, A&&... a) {
    lines.push_back(fmt::format(f, std::forward<A>(a)...));
  }
};

// A stream processor over a recording sink, with a fixed time.
struct RecordingDecoder {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<quorrix::SkillNameTable> skills = std::make_shared<quorrix::SkillNameTable>();
  // Must stay below sink and skills: members are initialized in the order of declaration, and this
  // initializer reads both pointers.
  quorrix::StreamProcessor processor{sink, skills};

  RecordingDecoder() { processor.time_override = 1'700'000'000'000; }
  // The lines the chunk added.
  std::vector<std::string> feed(const std::vector<std::uint8_t>& chunk) {
    // Lines of earlier feeds stay in the sink, so the count taken here marks where the new ones
    // begin: with 3 lines before and 5 after, the last two are returned. A chunk that adds nothing
    // gives an empty vector.
    const std::size_t before = sink->lines.size();
    quorrix::process_chunk(processor, chunk);
    return {sink->lines.begin() + static_cast<std::ptrdiff_t>(before), sink->lines.end()};
  }
};

}  // namespace qxtest
