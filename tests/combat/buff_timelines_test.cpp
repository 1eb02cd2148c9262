/*
 * Checks how recorded buff intervals become spans and then display rows. Most tests write
 * intervals as offsets from one base time, turn them into tracker records, join those into spans
 * with stack steps, and cut the spans to a window as rows. Two tests start from packets instead:
 * one asks the tracker which intervals a window takes, the other runs through the storage with its
 * own summon owners. The ownership table and the base time are shared by the helpers, so expected
 * values are plain offsets and small ids.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "combat/buff_timelines.hpp"
#include "combat/data_storage.hpp"
#include "support/abnormal_messages.hpp"

using namespace quorrix;
using R = AbnormalEndReason;

namespace {

constexpr std::int64_t T = 1'750'000'000'000;

// An interval of abnormal 700 on entity 10 cast by 20, from T + start to T + end
// (no end: still on); the setters change one thing each.
struct Iv {
  std::uint32_t instance = 1;
  std::int64_t start = 0;
  std::optional<std::int64_t> end;
  R reason_ = R::Expired;
  std::uint32_t detail_ = 0;
  std::uint32_t caster = 20;
  std::uint32_t entity = 10;
  std::optional<std::uint32_t> skill_;
  std::uint8_t level_ = 1;
  bool passive_ = false;

  Iv(std::uint32_t inst, std::int64_t from, std::optional<std::int64_t> to) : instance(inst), start(from), end(to) {}
  // Each setter returns the object itself, so calls chain on a temporary inside a braced list; the
  // list copies the result before the temporary ends.
  Iv& reason(R r, std::uint32_t detail = 0) { reason_ = r; detail_ = detail; return *this; }
  Iv& by(std::uint32_t c) { caster = c; return *this; }
  Iv& on(std::uint32_t e) { entity = e; return *this; }
  Iv& skill(std::uint32_t s) { skill_ = s; return *this; }
  Iv& level(std::uint8_t l) { level_ = l; return *this; }
  Iv& passive() { passive_ = true; return *this; }
};

AbnormalEntry entry(const Iv& iv) {
  AbnormalEntry e;
  e.start = T + iv.start;
  // Without an end, the close time, reason and detail all keep their defaults, even if a reason
  // was set on the interval.
  if (iv.end) {
    e.closed_at = T + *iv.end;
    e.end_reason = iv.reason_;
    e.end_detail = iv.detail_;
  }
  e.entity = iv.entity;
  e.instance = iv.instance;
  e.abnormal_id = 700;
  e.caster = iv.caster;
  e.skill = iv.skill_;
  e.level = iv.level_;
  e.passive = iv.passive_;
  return e;
}

// Summon 30 belongs to 20, summon 31 to 21; everything else is its own root.
const std::unordered_map<std::int32_t, std::int32_t> kOwners{{30, 20}, {31, 21}};
// Follows one step only and returns an id without an entry unchanged: 30 gives 20, 10 gives 10.
std::int32_t root(std::int32_t id) {
  auto it = kOwners.find(id);
  return it == kOwners.end() ? id : it->second;
}

std::vector<BuffSpan> spans(std::vector<Iv> ivs, std::unordered_set<std::uint32_t> ids = {}) {
  std::vector<AbnormalEntry> records;
  for (const auto& iv : ivs) records.push_back(entry(iv));
  return buff_spans_of(std::move(records), root, ids);
}

// Each pair is an offset from T and the stack count that holds from that moment on.
std::vector<BuffStep> steps(std::initializer_list<std::pair<std::int64_t, std::int32_t>> s) {
  std::vector<BuffStep> out;
  for (auto [t, c] : s) out.push_back({T + t, c});
  return out;
}

}  // namespace

TEST(BuffSpans, OverlappingInstancesMakeOneSpanWithSteps) {
  // Instance 1 from 0 to 3000, instance 2 from 1000 to 4000 (taken off at the end):
  // one stretch, stacks 1, 2, 1, 0, ending the way the last instance ended.
  auto out = spans({Iv(1, 0, 3'000).skill(111).level(2),
                    Iv(2, 1'000, 4'000).reason(R::TakenOff).skill(222).level(5)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, T);
  EXPECT_EQ(out[0].end, T + 4'000);
  EXPECT_EQ(out[0].steps, steps({{0, 1}, {1'000, 2}, {3'000, 1}, {4'000, 0}}));
  EXPECT_EQ(out[0].end_reason, R::TakenOff);
  EXPECT_EQ(out[0].skills, (std::vector<std::uint32_t>{111, 222}));
  EXPECT_EQ(out[0].level, 5);
  EXPECT_EQ(out[0].owner, 20);
}

TEST(BuffSpans, GroupingAndFiltering) {
  struct Case {
    const char* what;
    std::vector<Iv> in;
    std::unordered_set<std::uint32_t> ids;
    std::size_t spans;
    // Left empty, this is also checked: intervals that name no skill must give a span with no
    // skills.
    std::vector<std::uint32_t> first_skills = {};
  };
  // Casters are grouped by their root, so 20 and its summon 30 share a span while 21 gets its own.
  // The ids filter looks at who wears the buff, not who cast it: with {20}, the buff on 30 stays
  // because its root is 20, and the one on 31 goes although 20 cast it. An end and a start both at
  // 1'000 leave no gap, so the span goes on.
  const Case cases[] = {
      {"casters with different owners: two spans", {Iv(1, 0, 1'000), Iv(2, 0, 1'000).by(21)}, {}, 2},
      {"a caster and its summon share one span", {Iv(1, 0, 1'000), Iv(2, 0, 1'000).by(30)}, {}, 1},
      {"back to back: one span", {Iv(1, 0, 1'000), Iv(2, 1'000, 2'000)}, {}, 1},
      {"ended the moment it began: skipped", {Iv(1, 500, 500)}, {}, 0},
      {"ids keep the entity", {Iv(1, 0, 1'000), Iv(2, 0, 1'000).on(11)}, {10}, 1},
      {"ids keep the owner's summons", {Iv(1, 0, 1'000).on(30), Iv(2, 0, 1'000).on(31)}, {20}, 1},
      {"a zero-length instance inside a span adds nothing",
       {Iv(1, 0, 100).skill(111), Iv(2, 50, 50).skill(222)}, {}, 1, {111}},
  };
  for (const auto& c : cases) {
    std::vector<AbnormalEntry> records;
    for (const auto& iv : c.in) records.push_back(entry(iv));
    auto out = buff_spans_of(records, root, c.ids);
    ASSERT_EQ(out.size(), c.spans) << c.what;
    // A case that expects no span has no first element to look at.
    if (!out.empty()) {
      EXPECT_EQ(out[0].skills, c.first_skills) << c.what;
    }
  }
  auto summons = spans({Iv(1, 0, 1'000).on(30)}, {20});
  EXPECT_EQ(summons.at(0).entity, 30u);  // the span stays on the summon itself
}

TEST(BuffSpans, StillOnHasNoEndAndNoReason) {
  // Instance 1 ends with a reason of its own, but the span must not take it while instance 2 is
  // still on.
  auto out = spans({Iv(1, 0, 2'000).reason(R::Removed), Iv(2, 1'000, std::nullopt)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].end);
  EXPECT_FALSE(out[0].end_reason);
  // The steps stop at 1: the closing 0 comes only with a real end.
  EXPECT_EQ(out[0].steps, steps({{0, 1}, {1'000, 2}, {2'000, 1}}));
  // Code 10 stands for a span without an end; the row tests below meet it again as the last number
  // of a segment.
  EXPECT_EQ(buff_end_code(out[0].end_reason, out[0].end_detail), 10);
}

TEST(BuffSpans, TrackerWindowTakesOverlappingIntervalsWhole) {
  AbnormalTracker t;
  // Three passive buffs on entity 100 from T, T + 5000 and T + 9000; the first
  // is closed by a map load at T + 1000.
  auto apply = [&](std::int64_t at, std::uint32_t instance) {
    qxtest::Abnormal a;
    a.instance = instance;
    t.on_packet(at, qxtest::applied(a));
  };
  apply(T, 1);
  t.on_packet(T + 1'000, qxtest::map_load());
  apply(T + 5'000, 2);
  apply(T + 9'000, 3);
  // The first interval closes at 1'000, 1 ms inside the window, and the second begins exactly at
  // the window's end: both are taken. The third, from 9'000, is not.
  auto collected = t.collect(T + 999, T + 5'000);
  ASSERT_EQ(collected.size(), 2u);
  // The interval comes back with its own times, not cut to the window.
  EXPECT_EQ(collected[0].closed_at, T + 1'000);
  EXPECT_EQ(collected[1].start, T + 5'000);
  EXPECT_TRUE(t.collect(T + 1'001, T + 4'999).empty());
}

// ---- rows over a window ----

namespace {
// Puts a summon's row on its owner and flags it as a summon's: entity 30 gives 20 and true, entity
// 10 gives 10 and false.
std::optional<BuffRowPlace> on_root(const BuffSpan& s) {
  const std::int32_t owner = root(static_cast<std::int32_t>(s.entity));
  return BuffRowPlace{owner, owner != static_cast<std::int32_t>(s.entity)};
}
}  // namespace

TEST(BuffRows, SegmentsAndUptime) {
  struct Case {
    const char* what;
    std::vector<Iv> in;
    std::int64_t from, to;  // relative to T
    // Segments are joined by semicolons, each one "start,end,stacks,end code". The times count
    // from the window's start, which is T in these cases.
    std::string segs;
    std::int64_t up;
    bool passive;
  };
  // A start before the window stays negative in the segment, but uptime counts only the part
  // inside: -2'000 to 3'000 gives 3'000. An end past the window is cut to 10'000 and coded 10, as
  // if still on, while one exactly at the window's end keeps its own code. A segment that ends
  // because the stack count changed has code 0. A passive buff that covers the whole window has no
  // segments, and its uptime is the window's length.
  const Case cases[] = {
      {"began before the window, ended inside", {Iv(1, -2'000, 3'000)}, 0, 10'000, "-2000,3000,1,1", 3'000, false},
      {"still on at the window end", {Iv(1, 4'000, std::nullopt)}, 0, 10'000, "4000,10000,1,10", 6'000, false},
      {"runs past the window end", {Iv(1, 4'000, 12'000).reason(R::Gone)}, 0, 10'000, "4000,10000,1,10", 6'000, false},
      {"stacks 1, 2, 0", {Iv(1, 0, 3'000).reason(R::PushedOut), Iv(2, 1'000, 3'000).reason(R::PushedOut)}, 0, 10'000,
       "0,1000,1,0;1000,3000,2,8", 3'000, false},
      {"removed with status 5 is replaced", {Iv(1, 0, 500).reason(R::Removed, 5)}, 0, 1'000,
       "0,500,1,11", 500, false},
      {"passive over the whole window", {Iv(1, -5, std::nullopt).passive()}, 0, 1'000, "", 1'000, true},
      {"passive exactly over the window", {Iv(1, 0, 1'000).passive()}, 0, 1'000, "", 1'000, true},
      {"expires exactly at the window end", {Iv(1, 4'000, 10'000)}, 0, 10'000, "4000,10000,1,1", 6'000, false},
  };
  for (const auto& c : cases) {
    std::vector<AbnormalEntry> records;
    for (const auto& iv : c.in) records.push_back(entry(iv));
    auto rows = buff_rows_over_window(buff_spans_of(records, root, {}), T + c.from, T + c.to, on_root);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].segs, c.segs) << c.what;
    EXPECT_EQ(rows[0].up, c.up) << c.what;
    EXPECT_EQ(rows[0].passive, c.passive) << c.what;
  }
}

TEST(BuffRows, PlacementOrderAndEdges) {
  auto s = spans({Iv(1, 100, 200).by(21).on(30).skill(9), Iv(2, 0, 300), Iv(3, 50, 60).by(21)});
  auto rows = buff_rows_over_window(s, T, T + 1'000, on_root);
  ASSERT_EQ(rows.size(), 3u);
  // On 10: caster 20 first (segment from 0), then caster 21 (from 50); the summon 30's row on 20 last.
  EXPECT_EQ(std::tuple(rows[0].on, rows[0].by, rows[0].summon), std::tuple(10, 20, false));
  EXPECT_EQ(std::tuple(rows[1].on, rows[1].by, rows[1].summon), std::tuple(10, 21, false));
  EXPECT_EQ(std::tuple(rows[2].on, rows[2].by, rows[2].summon), std::tuple(20, 21, true));
  EXPECT_EQ(rows[2].skill, 9u);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(rows[2].to_json(), R"({"on":20,"summon":true,"id":700,"by":21,"skill":9,"segs":"100,200,1,1","up":100})");

  EXPECT_TRUE(buff_rows_over_window(s, T + 300, T + 300, on_root).empty());  // empty window
  EXPECT_TRUE(buff_rows_over_window(s, T + 300, T + 1'000, on_root).empty());  // all ended at its start
  // Subtracting this start from the end would overflow a signed 64-bit number; the answer must be
  // no rows.
  auto extreme = buff_rows_over_window(s, std::numeric_limits<std::int64_t>::min(), T + 1'000, on_root);
  EXPECT_TRUE(extreme.empty());  // a window longer than the 64-bit range
}

TEST(BuffRows, PassiveRowsSortByIdAndCasterWhateverTheyHid) {
  // Entities 10 and 11 share the rows of 10. Caster 20's passive buff on 10 also
  // had a stretch on 11 from 500 to 600, which the passive row hides; caster 21
  // has only the passive buff. Both rows start at 0, so caster 20 comes first.
  const auto shared_row = [](const BuffSpan&) { return std::optional<BuffRowPlace>(BuffRowPlace{10, false}); };
  auto s = spans({Iv(1, -5, std::nullopt).passive(), Iv(2, 500, 600).on(11), Iv(3, -5, std::nullopt).passive().by(21)});
  auto rows = buff_rows_over_window(s, T, T + 1'000, shared_row);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::tuple(rows[0].by, rows[0].passive, rows[0].segs), std::tuple(20, true, std::string()));
  EXPECT_EQ(std::tuple(rows[1].by, rows[1].passive, rows[1].segs), std::tuple(21, true, std::string()));
}

TEST(BuffSpans, FromTheStorageWithItsSummonOwners) {
  DataStorage storage;
  storage.write()->summon_owners[30] = 20;
  {
    // The tracker handle ends with this block, before the tracks are built from the same storage.
    auto tracker = storage.abnormals();
    qxtest::Abnormal a;
    a.entity = 30;  // a buff on the summon, cast by the summon
    a.caster = 30;
    tracker->on_packet(T, qxtest::applied(a));
    // Only the wearer changes. The caster is still 30, whose owner is 20, yet the filter on 20
    // below must drop this buff.
    a.entity = 40;  // someone else's
    tracker->on_packet(T, qxtest::applied(a));
  }
  auto out = build_buff_tracks(storage, T, T + 1'000, {20});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].entity, 30u);
  EXPECT_EQ(out[0].owner, 20);
  EXPECT_FALSE(out[0].end);
  // With no ids nothing is filtered out, and buffs that began before the window but are still on
  // count.
  EXPECT_EQ(build_buff_tracks(storage, T + 1, T + 1'000, {}).size(), 2u);
  EXPECT_TRUE(build_buff_tracks(storage, T - 1'000, T - 1, {}).empty());
}
