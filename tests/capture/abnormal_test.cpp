/*
 * Tests a pipeline that turns raw messages into abnormal events, feeds them to a tracker and
 * records when each abnormal began, when it ended and why. The decoder tests build messages with
 * support helpers and compare the decoded event, while the tracker tests pass a time and a message
 * to a fresh tracker and then read its active entries and closed intervals. Packet order matters
 * throughout, because later outcomes depend on the learnt clock offset, the own entity, the
 * installed stack limits and the last sweep and prune. The catalogue tests cover the JSON that
 * supplies those stack limits, both as text and as a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "combat/abnormal_tracker.hpp"
#include "support/abnormal_messages.hpp"

using namespace quorrix;
using namespace qxtest;
using R = AbnormalEndReason;

namespace {

constexpr std::int64_t T0 = 1'750'000'000'000;  // a plausible server time

// Holds one tracker, and at() returns the harness so that packets can be chained. A chain runs
// from left to right, so its order is the order in which the tracker sees the packets, even when
// they share a time.
struct Harness {
  AbnormalTracker t;
  Harness& at(std::int64_t now, const ByteVec& msg) {
    t.on_packet(now, msg);
    return *this;
  }
  // Entries are keyed by entity and instance together. The result points into the tracker's own
  // map and is null when the entry is not on, so read it before sending a packet that may close
  // the entry.
  const AbnormalEntry* active(std::uint32_t entity, std::uint32_t instance) const {
    auto it = t.active().find({entity, instance});
    return it == t.active().end() ? nullptr : &it->second;
  }
  // Dereferences end_reason without a check, so it relies on intervals() holding closed entries
  // only; those still on are found in active().
  std::vector<std::pair<std::uint32_t, R>> closed() const {  // (instance, reason) in closing order
    std::vector<std::pair<std::uint32_t, R>> out;
    for (const auto& i : t.intervals()) out.emplace_back(i.instance, *i.end_reason);
    return out;
  }
};

// Works on a copy, so the caller's message stays whole. n must not exceed the size, since the
// unsigned subtraction would wrap to a huge length.
ByteVec cut(ByteVec b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

// Sets no duration or end, which makes a permanent abnormal unless timed() adds them. Entity and
// id keep their defaults, which the expectations below take to be 100 and 5001.
Abnormal on(std::uint32_t instance, std::uint32_t caster = 7) {
  Abnormal a;
  a.instance = instance;
  a.caster = caster;
  return a;
}

Abnormal with_id(Abnormal a, std::uint32_t id) {
  a.id = id;
  return a;
}

}  // namespace

// ---- decoding ----

TEST(AbnormalDecode, SingleRecordLayouts) {
  Abnormal a = timed(on(3, 900), 10'000, T0 + 10'000);
  a.entity = 300;
  a.level = 4;
  a.skill = 17'001'000;
  auto ev = decode_abnormal_message(applied(a));
  ASSERT_EQ(ev.kind, AbnormalEventKind::Applied);
  // The fields are given by position: duration and end each follow their own presence flag, then
  // come skill, entity, instance, id, caster and level. The id 5001 is the default, as the test
  // never sets it.
  const AbnormalRecord expect{true, 10'000, true, T0 + 10'000, 17'001'000u, 300, 3, 5001, 900, 4};
  EXPECT_EQ(ev.records.at(0), expect);
  EXPECT_EQ(decode_abnormal_message(updated(a)).kind, AbnormalEventKind::Updated);

  Abnormal forever = on(1);  // never-ending time: a duration but no end
  forever.duration = 0;
  auto rec = decode_abnormal_message(applied(forever)).records.at(0);
  EXPECT_TRUE(rec.has_duration);
  EXPECT_FALSE(rec.has_end);

  struct Bad {
    const char* what;
    ByteVec msg;
  };
  // Tails of 12 and of 14 must both be refused, so the length has to match exactly; a reader that
  // only checked for enough bytes would take the longer one.
  Abnormal short_tail = a, long_tail = a;
  short_tail.tail = 12;
  long_tail.tail = 14;
  ByteVec bad_marker = applied(a);
  // The index is 1 + 2 + 2 = 5 and holds only while the entity takes two bytes, as 300 does. An
  // entity of another encoded size would move the marker, and this line would change a different
  // byte.
  bad_marker[5] = 2;  // length (1 byte), opcode (2), entity (2), then the marker
  const Bad bad[] = {
      {"tail of 12", applied(short_tail)},
      {"tail of 14", applied(long_tail)},
      {"marker not 1", bad_marker},
      {"cut short", cut(applied(a), 20)},
      {"opcode only", message(0x382A, {})},
      {"not abnormal", message(0x1234, repeat(0, 40))},
  };
  for (const auto& b : bad) EXPECT_EQ(decode_abnormal_message(b.msg).kind, AbnormalEventKind::None) << b.what;
}

TEST(AbnormalDecode, RemovalListAndOwnMarker) {
  // A removal is an instance, a status and an optional skill. The two entries differ in the last,
  // so a missing skill must come out as nullopt and not as 0.
  auto ev = decode_abnormal_message(removed(300, {{4, 1}, {5, 9, 11'020'000u}}));
  ASSERT_EQ(ev.kind, AbnormalEventKind::Removed);
  EXPECT_EQ(ev.entity, 300u);
  ASSERT_EQ(ev.removals.size(), 2u);
  EXPECT_EQ(ev.removals[0], (AbnormalRemoval{4, 1, std::nullopt}));
  EXPECT_EQ(ev.removals[1], (AbnormalRemoval{5, 9, 11'020'000u}));

  // One byte more than the list accounts for makes the whole message None, instead of a valid list
  // with a surplus.
  ByteVec extra = removed(300, {{4, 1}});
  extra.push_back(0);
  EXPECT_EQ(decode_abnormal_message(extra).kind, AbnormalEventKind::None);

  auto own = decode_abnormal_message(own_entity(42));
  EXPECT_EQ(own.kind, AbnormalEventKind::OwnMarker);
  EXPECT_EQ(own.own_entity, 42u);
  // The kind and the entity are separate results: this message counts as an own marker yet names
  // no entity, so code that handles OwnMarker must check own_entity before using it.
  ByteVec anon = message(0x3649, ByteVec{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  auto ev3649 = decode_abnormal_message(anon);
  EXPECT_EQ(ev3649.kind, AbnormalEventKind::OwnMarker);
  EXPECT_FALSE(ev3649.own_entity);
}

TEST(AbnormalDecode, FullListSearch) {
  Abnormal buff = timed(on(10, 0), 60'000, T0 + 60'000);
  Abnormal aura = on(11, 900);  // permanent, with a caster
  aura.skill = 12'000'000;
  struct Case {
    const char* what;
    ByteVec msg;
    std::size_t records;  // 0: not decoded
  };
  // The decoder has to find where the list starts and which gap separates the records. The trailer
  // is tied to the message's own opcode, so a 0x3641 list ending in the trailer of 0x3645 is
  // refused. The id limit lies between 999,999,999, which is accepted, and 1,000,000,000, which
  // rejects the list.
  const Case cases[] = {
      {"own list, gaps of 12", full_list(0x3633, 100, {buff, aura}, 12), 2},
      {"gaps of 13", full_list(0x3645, 100, {buff, aura}, 13), 2},
      {"two-byte trailer", full_list(0x3641, 100, {aura}), 1},
      {"junk before the count", full_list(0x3641, 100, {buff}, 12, ByteVec{0x99, 0x00, 0x42}), 1},
      {"trailer missing", cut(full_list(0x3645, 100, {buff}), 1), 0},
      {"other opcode's trailer", full_list(0x3641, 100, {aura}, 12, {}, 0x3645), 0},
      {"highest abnormal id", full_list(0x3641, 100, {with_id(aura, 999'999'999)}), 1},
      {"abnormal id past the range", full_list(0x3641, 100, {with_id(aura, 1'000'000'000)}), 0},
  };
  for (const auto& c : cases) {
    auto ev = decode_abnormal_message(c.msg);
    if (c.records == 0) {
      EXPECT_EQ(ev.kind, AbnormalEventKind::None) << c.what;
      continue;
    }
    ASSERT_EQ(ev.kind, AbnormalEventKind::FullList) << c.what;
    EXPECT_EQ(ev.records.size(), c.records) << c.what;
    EXPECT_EQ(ev.entity, 100u);
  }
  // Records keep the order of the message, so index 0 is the timed buff and index 1 the permanent
  // aura. Opcode 0x3633 also sets own_list, from which the tracker learns its own entity.
  auto ev = decode_abnormal_message(full_list(0x3633, 100, {buff, aura}));
  EXPECT_TRUE(ev.own_list);
  EXPECT_TRUE(ev.records[0].has_end);
  EXPECT_FALSE(ev.records[1].has_duration);
  EXPECT_EQ(ev.records[1].caster, 900u);
  EXPECT_EQ(ev.records[1].skill, 12'000'000u);
}

TEST(AbnormalDecode, ListWithTwoParsesIsRejected) {
  // One record, then a trailer byte both 12 and 13 bytes on: two paths survive.
  ByteVec msg = full_list(0x3645, 100, {on(10, 0)}, 12);
  // If the gap is read as 13 bytes, the old trailer byte becomes the gap's last byte and this one
  // ends the list. Since both readings fit, the decoder gives None and does not pick one.
  msg.push_back(0x0F);
  EXPECT_EQ(decode_abnormal_message(msg).kind, AbnormalEventKind::None);
  // The same list without the added byte decodes, which shows that the ambiguity caused the
  // refusal and not the record itself.
  ByteVec once = full_list(0x3645, 100, {on(10, 0)}, 12);
  EXPECT_EQ(decode_abnormal_message(once).kind, AbnormalEventKind::FullList);
}

// ---- tracker rules ----

TEST(AbnormalTracker, RefreshVersusRecast) {
  const Abnormal first = timed(on(1, 7), 30'000, T0 + 30'000);
  struct Case {
    const char* what;
    ByteVec second;                    // at T0 + 100
    std::vector<std::pair<std::uint32_t, R>> closed;
    std::int64_t start;              // of the entry on afterwards
    std::uint32_t caster;
    std::uint8_t level;
  };
  // Keeps the caster of the first application but changes duration, end, level and skill, so the
  // checks can tell a refreshed entry from an untouched one. The end is T0 + 100 + 40'000.
  Abnormal same = timed(on(1, 7), 40'000, T0 + 40'100);
  same.level = 3;
  same.skill = 99;
  Abnormal other = same;
  other.caster = 8;
  // Only an update from the same caster keeps the start at T0 and closes nothing. The other two
  // close the old interval and open a new one at T0 + 100, with reasons that tell a change of
  // caster from a second application.
  const Case cases[] = {
      {"update, same caster: refresh only", updated(same), {}, T0, 7, 3},
      {"update, other caster: recast", updated(other), {{1, R::Recast}}, T0 + 100, 8, 3},
      {"applied again: removed, then new", applied(same), {{1, R::Removed}}, T0 + 100, 7, 3},
  };
  for (const auto& c : cases) {
    Harness h;
    h.at(T0, applied(first)).at(T0 + 100, c.second);
    EXPECT_EQ(h.closed(), c.closed) << c.what;
    const auto* e = h.active(100, 1);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->start, c.start) << c.what;
    EXPECT_EQ(e->caster, c.caster) << c.what;
    EXPECT_EQ(e->level, c.level) << c.what;
    EXPECT_EQ(e->end, T0 + 40'100) << c.what;
    EXPECT_EQ(e->skill, 99u) << c.what;
  }
}

TEST(AbnormalTracker, UpdateOfUnknownInstanceOpensAtServerStart) {
  Harness h;
  // Applied at T0 with an announced end 50 ms late: the lag is learnt as 50 ms.
  h.at(T0, applied(timed(on(1), 10'000, T0 + 9'950)));
  EXPECT_EQ(h.t.clock_offset_ms(), 50);
  // The server start is end minus duration, T0 + 4'000 - 5'000 = T0 - 1'000, and adding the learnt
  // 50 ms puts it on the local clock at T0 - 950.
  h.at(T0 + 2'000, updated(timed(on(2), 5'000, T0 + 4'000)));
  EXPECT_EQ(h.active(100, 2)->start, T0 - 1'000 + 50);
  // A start that would lie in the future is taken as now.
  h.at(T0 + 3'000, updated(timed(on(3), 5'000, T0 + 20'000)));
  EXPECT_EQ(h.active(100, 3)->start, T0 + 3'000);
  EXPECT_FALSE(h.active(100, 3)->passive);
  // With neither duration nor end there is nothing to compute a start from, and the entry is
  // marked passive.
  h.at(T0 + 3'000, updated(on(4)));
  EXPECT_TRUE(h.active(100, 4)->passive);
}

TEST(AbnormalTracker, PushOutAndRelabel) {
  struct Case {
    const char* what;
    std::uint32_t limit;
    std::int64_t removal_at;  // 0: no removal
    Removal removal;
    std::vector<std::pair<std::uint32_t, R>> closed;
    std::uint32_t detail;  // of the first closed interval
  };
  // A removal names an instance, a status and perhaps a skill. Status 1 gives Expired with detail
  // 0, a skill gives TakenOff with the skill as detail, and status 5 gives Removed with the status
  // as detail.
  const Case cases[] = {
      {"limit 3: oldest pushed out", 3, 0, {}, {{1, R::PushedOut}}, 0},
      {"expiry in the same ms relabels", 3, T0 + 300, {1, 1}, {{1, R::Expired}}, 0},
      {"removing skill in the same ms", 3, T0 + 300, {1, 0, 555u}, {{1, R::TakenOff}}, 555},
      {"status in the same ms", 3, T0 + 300, {1, 5}, {{1, R::Removed}}, 5},
      {"a later ms does not relabel", 3, T0 + 301, {1, 1}, {{1, R::PushedOut}}, 0},
      {"limit 1: every earlier stack", 1, 0, {}, {{1, R::PushedOut}, {2, R::PushedOut}, {3, R::PushedOut}}, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    // Instances 2 and 1 start together (the lower instance counts as older), 3 later;
    // the limit applies from the fourth on.
    h.at(T0, applied(on(2))).at(T0, applied(on(1))).at(T0 + 100, applied(on(3)));
    // Installing the limit closes nothing by itself; it is applied when instance 4 arrives. With
    // limit 3 that makes four stacks, so one goes, and with limit 1 all three earlier ones go,
    // oldest first.
    h.t.install_catalog({{5001, c.limit}});
    h.at(T0 + 300, applied(on(4)));
    // Instance 1 is already closed by now, so this removal can only relabel its interval. The
    // closing time stays T0 + 300, and only the reason and detail change.
    if (c.removal_at) h.at(c.removal_at, removed(100, {c.removal}));
    EXPECT_EQ(h.closed(), c.closed) << c.what;
    EXPECT_EQ(h.t.intervals().at(0).end_detail, c.detail) << c.what;
    EXPECT_EQ(h.t.intervals().at(0).closed_at, T0 + 300) << c.what;
    EXPECT_NE(h.active(100, 4), nullptr) << c.what;
  }
}

TEST(AbnormalTracker, UnseenEndTime) {
  // Applied at T0 for 10 s with the end on time: offset 0. Entry 2 has no end.
  struct Case {
    const char* what;
    std::int64_t duration, end, sweep_at;
    std::optional<std::int64_t> closed_at;
  };
  // An entry is swept once its end + 2'000 is strictly before now: at T0 + 12'000 it stays and at
  // T0 + 12'001 it goes. The closing time is the announced end, but never earlier than the start,
  // so an interval cannot have a negative length.
  const Case cases[] = {
      {"end + 2 s not yet passed", 10'000, T0 + 10'000, T0 + 12'000, std::nullopt},
      {"closed at the end, not at the sweep", 10'000, T0 + 10'000, T0 + 12'001, T0 + 10'000},
      {"end before start: closed at start", 10'000, T0 - 5'000, T0 + 1'000, T0},
  };
  for (const auto& c : cases) {
    Harness h;
    h.at(T0, applied(timed(on(1), c.duration, c.end))).at(T0, applied(on(2)));
    // This message carries no abnormal, yet it moves time on, because the sweep runs from
    // on_packet and not from a timer. Entry 2 has no end and must survive it.
    h.at(c.sweep_at, message(0x1111, {}));
    if (!c.closed_at) {
      EXPECT_TRUE(h.t.intervals().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(h.closed(), (std::vector<std::pair<std::uint32_t, R>>{{1, R::Unseen}})) << c.what;
    EXPECT_EQ(h.t.intervals()[0].closed_at, c.closed_at) << c.what;
  }
  Harness h;  // the sweep runs at most once a second
  h.at(T0, applied(timed(on(1), 1'000, T0 + 1'000)));
  h.at(T0 + 3'000, message(0x1111, {}));  // end + 2000 is not before now
  h.at(T0 + 3'500, message(0x1111, {}));                  // due, but swept 500 ms ago
  EXPECT_TRUE(h.t.intervals().empty());
  // This is a full 1'000 ms after the sweep at T0 + 3'000, so the next sweep may run and closes
  // the overdue entry.
  h.at(T0 + 4'000, message(0x1111, {}));
  EXPECT_EQ(h.closed().size(), 1u);
}

TEST(AbnormalTracker, MapLoadAndDeath) {
  struct Case {
    const char* what;
    std::vector<ByteVec> setup;
    ByteVec event;
    std::vector<std::uint32_t> still_on;  // entities
    R reason;
  };
  // Both entities get the same instance number, so a tracker that matched on the instance alone
  // would mix them up.
  const auto on_entity = [](std::uint32_t entity) {
    Abnormal a = on(1);
    a.entity = entity;
    return applied(a);
  };
  // A map load closes everything except the entries of the own entity, if one is known from an own
  // list or a marker. A death affects only the entity it names, and only in states 3 and 7. In the
  // state 5 row nothing closes, so its reason is not checked.
  const Case cases[] = {
      {"map load, no own entity: all", {}, map_load(), {}, R::MapLoad},
      {"map load spares the own list's entity", {full_list(0x3633, 42, {on(9, 0)})}, map_load(), {42}, R::MapLoad},
      {"map load spares the marked entity", {own_entity(42)}, map_load(), {42}, R::MapLoad},
      {"death state 3", {}, death(42, 3), {50}, R::Gone},
      {"death state 7", {}, death(42, 7), {50}, R::Gone},
      {"death state 5: nothing", {}, death(42, 5), {42, 50}, R::Gone},
  };
  for (const auto& c : cases) {
    Harness h;
    for (const auto& m : c.setup) h.at(T0, m);
    h.at(T0, on_entity(42)).at(T0, on_entity(50)).at(T0 + 10, c.event);
    std::vector<std::uint32_t> left;
    for (const auto& [key, e] : h.t.active()) {
      // Instance 9 comes from the own list in one setup and is left out here. The entities are
      // compared in the order active() yields them, so the {42, 50} row needs 42 to come first.
      if (e.instance == 1) left.push_back(key.first);
    }
    EXPECT_EQ(left, c.still_on) << c.what;
    for (const auto& i : h.t.intervals()) {
      if (i.instance != 1) continue;
      EXPECT_EQ(i.end_reason, c.reason) << c.what;
      EXPECT_EQ(i.closed_at, T0 + 10) << c.what;
    }
  }
}

TEST(AbnormalTracker, FullListClosesWhatItLacks) {
  Harness h;
  h.at(T0, applied(timed(on(1), 5'000, T0 + 5'000)));    // ran out unseen by the list's time
  h.at(T0, applied(timed(on(2), 60'000, T0 + 60'000)));  // still due: not listed
  h.at(T0, applied(on(3)));                              // listed, but with another abnormal
  h.at(T0, applied(on(4)));                              // listed and refreshed
  // The instance number is reused under another id, so the list closes the old entry as Removed
  // and opens a new one.
  Abnormal swapped = on(3, 0);
  swapped.id = 6002;
  // The caster is 0 although the entry was opened with 7. In a full list this still counts as a
  // refresh, unlike an update with another caster, so the start stays T0.
  Abnormal refreshed = timed(on(4, 0), 30'000, T0 + 35'000);
  refreshed.level = 5;
  // At T0 + 5'500 entry 1 is past its end but still inside the sweep's 2 s grace, so the list
  // itself closes it, dated to its end. Entry 2 has time left, so its absence is dated to the
  // list.
  h.at(T0 + 5'500, full_list(0x3641, 100, {swapped, refreshed}));
  const std::vector<std::pair<std::uint32_t, R>> expect{{1, R::Unseen}, {2, R::NotListed}, {3, R::Removed}};
  EXPECT_EQ(h.closed(), expect);
  EXPECT_EQ(h.t.intervals()[0].closed_at, T0 + 5'000);
  EXPECT_EQ(h.t.intervals()[1].closed_at, T0 + 5'500);
  EXPECT_EQ(h.active(100, 3)->abnormal_id, 6002u);
  EXPECT_EQ(h.active(100, 4)->start, T0);
  EXPECT_EQ(h.active(100, 4)->level, 5);
  EXPECT_EQ(h.active(100, 4)->end, T0 + 35'000);
  // Opcode 0x3641 is not the own list, so its entity must not be taken as the own one.
  EXPECT_FALSE(h.t.own_entity());
}

TEST(AbnormalTracker, PruneTimingAndRenumbering) {
  // Opened late from the server's times (start T0), then swept as unseen at its end
  // T0 + 100 s: an interval already older than 30 minutes, before the next prune.
  const ByteVec tick = message(0x1111, {});
  struct Case {
    std::int64_t third;
    bool pruned;
  };
  // Thirty minutes are 1'800'000 ms and the interval closed at T0 + 100'000, so it may go only
  // when now is later than T0 + 1'900'000. A prune must also be due: a minute after the one at T0
  // + 2'000'000, or as soon as the clock runs backwards.
  const Case cases[] = {
      {T0 + 2'030'000, false},  // within the minute of the last prune
      {T0 + 2'060'000, true},   // a minute on
      {T0 + 1'999'999, true},   // the clock went back: at once
      {T0 + 1'100'000, false},  // at once too, but closed only 1,000,000 ms before
      {T0 + 1'900'000, false},  // closed exactly 30 minutes before: kept
  };
  for (const auto& c : cases) {
    Harness h;
    h.at(T0 + 2'000'000, updated(timed(on(1), 100'000, T0 + 100'000)));
    h.at(T0 + 2'001'000, tick);
    ASSERT_EQ(h.t.intervals().size(), 1u);
    EXPECT_EQ(h.t.intervals()[0].closed_at, T0 + 100'000);
    h.at(c.third, tick);
    EXPECT_EQ(h.t.intervals().empty(), c.pruned) << c.third - T0;
  }

  // The pushed-out entry's index follows the intervals kept, so a removal in the
  // same millisecond still finds it.
  Harness r;
  r.t.install_catalog({{5001, 1}});
  r.at(T0, applied(on(1))).at(T0 + 10, removed(100, {{1, 1}}));
  // Interval 0 is the expired instance 1. Instance 3 exceeds the limit of 1 and pushes out
  // instance 2, which becomes interval 1.
  r.at(T0 + 20, applied(on(2))).at(T0 + 20, applied(on(3)));
  ASSERT_EQ(r.t.recent_push_outs().at(0).index, 1u);
  // The argument is the cutoff itself, not the current time: the interval closed at T0 + 10 goes
  // and the one closed at T0 + 20 moves to index 0. A stored index left at 1 would point past the
  // end.
  r.t.prune_abnormals(T0 + 11);
  ASSERT_EQ(r.t.recent_push_outs().at(0).index, 0u);
  r.at(T0 + 20, removed(100, {{2, 1}}));
  EXPECT_EQ(r.closed(), (std::vector<std::pair<std::uint32_t, R>>{{2, R::Expired}}));
}

TEST(AbnormalTracker, ResetKeepsTheCatalogue) {
  Harness h;
  h.t.install_catalog({{5001, 1}});
  h.at(T0, own_entity(42)).at(T0, applied(on(1))).at(T0, removed(100, {{1, 1}})).at(T0, applied(on(2)));
  h.t.reset();
  EXPECT_TRUE(h.t.intervals().empty());
  EXPECT_TRUE(h.t.active().empty());
  EXPECT_FALSE(h.t.own_entity());
  // Instance 5 is pushed out only because the limit of 1 outlived the reset; without it both would
  // stay on. The single closed interval also shows that nothing from before the reset returns.
  h.at(T0 + 1'000, applied(on(5))).at(T0 + 1'000, applied(on(6)));
  EXPECT_EQ(h.closed(), (std::vector<std::pair<std::uint32_t, R>>{{5, R::PushedOut}}));
}

TEST(AbnormalTracker, ExtremeTimesGiveNoWrappedValues) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t duration, end;
  };
  // These pairs push the sums and differences past 64 bits. For example, kMin - 1 lies below the
  // range, and T0 - (kMin + 1) equals T0 + kMax, which lies above it. Signed overflow is undefined
  // in C++, so values must be limited before the arithmetic, not after.
  const Case cases[] = {{0, kMax}, {kMax, kMin}, {kMax, kMax}, {1, kMin}, {0, kMin + 1}};
  for (const auto& c : cases) {
    Harness h;
    h.at(T0, applied(timed(on(1), c.duration, c.end)));
    h.at(T0, updated(timed(on(2), c.duration, c.end)));
    h.at(T0 + 5'000, full_list(0x3645, 100, {}));
    h.at(T0 + 10'000, message(0x1111, {}));
    // However absurd the announced end, the learnt offset has to stay between 0 and 1'000 ms.
    EXPECT_GE(h.t.clock_offset_ms(), 0);
    EXPECT_LE(h.t.clock_offset_ms(), 1'000);
    for (const auto& i : h.t.intervals()) EXPECT_GE(*i.closed_at, i.start);
    for (const auto& [k, e] : h.t.active()) EXPECT_LE(e.start, T0);
  }
  AbnormalTracker t;  // the prune's window saturates at both ends
  // Going 30 minutes back from kMin leaves the range, and so does the difference between kMin and
  // the kMax that follows.
  t.on_packet(kMin, map_load());
  t.on_packet(kMax, map_load());
  t.on_packet(kMax, map_load());
}

// ---- catalogue ----

TEST(AbnormalCatalog, AcceptAndRejectRules) {
  // Keys are read as unsigned 32-bit numbers, with a plus sign or leading zeros allowed, so "70"
  // and "0070" are one id and the later value 5 wins. Stacks must be a JSON integer from 0 to
  // 4294967295, so 3.0 and "3" are refused. A bad entry is skipped without losing the others, and
  // a limit of 0 is kept.
  const auto catalog = load_abnormal_catalog(R"({
    "source": "placeholder",
    "abnormals": {
      "103": {"icon": "ICON_Abnormal_DotMp", "stacks": 3},
      "104": {"icon": "ICON_Only"},
      "+42": {"stacks": 2},
      "0043": {"stacks": 4},
      "-1": {"stacks": 2}, "4294967296": {"stacks": 2}, "12a": {"stacks": 2}, "": {"stacks": 2},
      "50": {"stacks": 3.0}, "51": {"stacks": -2}, "52": {"stacks": "3"}, "53": 7,
      "60": {"stacks": 0}, "61": {"stacks": 1}, "62": {"stacks": 4294967295}, "63": {"stacks": 4294967296},
      "4294967295": {"stacks": 9},
      "70": {"stacks": 2}, "0070": {"stacks": 5}
    }})");
  const AbnormalCatalog expect{{103, 3}, {42, 2}, {43, 4}, {60, 0}, {61, 1}, {62, 4294967295u},
                               {4294967295u, 9}, {70, 5}};
  EXPECT_EQ(catalog, expect);

  // Text that is malformed or has no "abnormals" object gives an empty catalogue, not an
  // exception.
  for (const char* text : {"", "not json", "[]", "{}", R"({"abnormals": []})", R"({"abnormals": 3})", "null"}) {
    EXPECT_TRUE(load_abnormal_catalog(text).empty()) << text;
  }
}

// The catalogue is the last "abnormals" member of the root; of its members a
// repeated id keeps its first place and its last value.
TEST(AbnormalCatalog, RepeatedNames) {
  // Repeats are settled by the exact name before any value is judged, so a bad last value removes
  // a good earlier one: "1" repeated without stacks leaves nothing. "+1" is a different name from
  // "1", so its invalid 3.5 does not disturb the 2. With "+1", "1", "+1", the first name keeps its
  // first place with value 4, then "1" comes after it and sets id 1 to 3. Anything after the root
  // object makes the whole text malformed.
  const std::pair<const char*, AbnormalCatalog> cases[] = {
      {R"({"abnormals": {"1": {"stacks": 2}}, "abnormals": {"2": {"stacks": 3}}})", {{2, 3}}},
      {R"({"abnormals": {"1": {"stacks": 2}}, "abnormals": 5})", {}},
      {R"({"abnormals": [], "abnormals": {"1": {"stacks": 2}}})", {{1, 2}}},
      {R"({"x": {"abnormals": {"1": {"stacks": 1}}}, "abnormals": {"1": {"stacks": 2, "stacks": "a"}}})", {}},
      {R"({"abnormals": {"1": {"stacks": 2}, "1": {"icon": "I"}}})", {}},
      {R"({"abnormals": {"1": {"stacks": 2}, "+1": {"stacks": 3.5}}})", {{1, 2}}},
      {R"({"abnormals": {"+1": {"stacks": 2}, "1": {"stacks": 3}, "+1": {"stacks": 4}}})", {{1, 3}}},
      {R"({"abnormals": {"1": {"stacks": {"stacks": 1}}, "2": {"a": [{"stacks": 1}], "stacks": 6}}})", {{2, 6}}},
      {R"({"a": {"abnormals": {"1": {"stacks": 1}}}})", {}},
      {R"({"abnormals": {"1": {"stacks": 2}}} {})", {}},
  };
  for (const auto& [text, expect] : cases) EXPECT_EQ(load_abnormal_catalog(text), expect) << text;
}

// A catalogue of 200,000 abnormals reads in well under a second; a reader
// that looks for each member among the earlier ones takes minutes. The later
// of two keys for one id still wins.
TEST(AbnormalCatalog, TwoHundredThousandEntriesInTheirOrder) {
  std::string text = R"({"abnormals": {)";
  for (int i = 1; i <= 200'000; ++i) text += "\"" + std::to_string(i) + R"(": {"icon": "I", "stacks": 2},)";
  // Each generated entry ends in a comma, so this last one completes the JSON. "0005" is id 5
  // again, so the value becomes 9 and the size stays 200,000.
  const auto catalog = load_abnormal_catalog(text + R"("0005": {"stacks": 9}}})");
  EXPECT_EQ(catalog.size(), 200'000u);
  EXPECT_EQ(catalog.at(5), 9u);
  EXPECT_EQ(catalog.at(200'000), 2u);
}

TEST(AbnormalCatalog, FileOfTheGameDataFolder) {
  const std::string dir = ::testing::TempDir() + "abnormal_catalog_dir";
  std::filesystem::create_directories(dir);
  // Clears a file left by an earlier run, which would otherwise make the missing-file check fail.
  std::filesystem::remove(dir + "/abnormals.json");
  EXPECT_FALSE(read_abnormal_catalog_file(dir));  // unreadable: the tracker keeps what it has
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read. The second write below truncates it in the same way.
  std::ofstream(dir + "/abnormals.json") << R"({"abnormals": {"7": {"stacks": 2}}})";
  EXPECT_EQ(read_abnormal_catalog_file(dir), (AbnormalCatalog{{7, 2}}));
  std::ofstream(dir + "/abnormals.json") << "{broken";
  EXPECT_EQ(read_abnormal_catalog_file(dir), AbnormalCatalog{});  // read but malformed: empty
  std::filesystem::remove_all(dir);
}
