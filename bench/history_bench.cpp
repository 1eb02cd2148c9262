// The history at a raider's scale, figures side by side in one run:
// - the strict record reader against nlohmann-json's parse of the same texts:
//   speed (MB/s) and peak heap while reading, as a multiple of the text's size;
// - list_fights over 500 stored records of about 1 MB: cold, again with nothing
//   changed, and after one new fight was saved.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "history/fight_history.hpp"
#include "records/fight_record.hpp"

namespace {

// Heap in use and its peak, counted by the replaced operators below.
std::atomic<std::size_t> g_in_use{0};
// Raised by counted() and set back by measure_read before each measurement.
std::atomic<std::size_t> g_peak{0};

// Adds the block's usable size, not the size asked for, because operator delete can find that same
// figure from the pointer alone. A failed exchange reloads peak, so the loop ends as soon as
// another thread has stored a higher value.
void counted(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_in_use += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would be taken for lack of memory here, so an empty request
  // asks for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  counted(p);
  return p;
}
// The array forms go through the single ones, so a block is counted once on the way in and once on
// the way out.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // The size has to be read before the block is freed.
  g_in_use -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed in is ignored: what was added was the usable size, which can be larger.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using namespace quorrix;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A boss fight of eight players: `skills` rows of `hits` hit times each.
FightRecord raid_record(const std::string& id, std::int64_t start, int skills, int hits) {
  FightRecord r;
  r.id = id;
  r.boss_name = "Raid Boss";
  r.target_id = 90001;
  r.start_time_ms = start;
  r.duration_ms = 1'800'000;
  r.total_damage = 2'000'000'000;
  r.jobs = {"Gladiator", "Templar", "Ranger", "Assassin", "Sorcerer", "Cleric", "Chanter", "Spiritmaster"};
  r.job_ids = {1, 2, 3, 4, 5, 6, 7, 8};
  r.details.target_id = r.target_id;
  r.details.max_hp = 2'000'000'000;
  r.details.total_target_damage = r.total_damage;
  r.details.battle_time = r.duration_ms;
  for (int a = 0; a < 8; ++a) {
    DetailsActorSummary actor;
    actor.actor_id = 1000 + a;
    actor.nickname = "Player" + std::to_string(a);
    actor.job = r.jobs[static_cast<std::size_t>(a)];
    actor.dbid = 7'000'000'000ull + static_cast<std::uint64_t>(a);
    r.actors.push_back(actor);
  }
  // Rows are dealt round the eight players: row 9 goes to actor 1001 and takes that player's job,
  // since both use s % 8.
  for (int s = 0; s < skills; ++s) {
    DetailSkillEntry e;
    e.actor_id = 1000 + s % 8;
    e.code = 11'000'000 + s * 10'000;
    e.name = "Skill " + std::to_string(s);
    e.time = hits;
    e.dmg = 1'000'000 + s;
    e.crit = hits / 3;
    e.job = r.jobs[static_cast<std::size_t>(s % 8)];
    // Hits are 37 ms apart. With 4,000 hits the last is at 147,963, so at the sizes used here the
    // remainder never wraps.
    for (int h = 0; h < hits; ++h) e.hit_timestamps.push_back(h * 37 % 1'800'000);
    e.specs = {true, false, true};
    r.details.skills.push_back(std::move(e));
  }
  // The optional needs a value before the loop can push tracks through it.
  r.buffs = std::vector<BuffTrack>{};
  for (int b = 0; b < 40; ++b) {
    BuffTrack t;
    t.on = 1000 + b % 8;
    t.id = 500 + static_cast<std::uint32_t>(b);
    t.by = 1000 + b % 8;
    t.segs = "0,1800000,1,0";
    t.up = 1'800'000;
    r.buffs->push_back(t);
  }
  return r;
}

struct ReadFigures {
  double mb_per_s = 0;
  double peak_times_file = 0;
};

// Reads the text `rounds` times; the peak is the heap above what was in use before.
template <class Read> ReadFigures measure_read(const std::string& text, int rounds, Read read) {
  ReadFigures f;
  // The text itself is already on the heap and so belongs to the base, not to the reader's peak.
  const std::size_t base = g_in_use.load();
  // Starting the peak at the base keeps an earlier, larger reading out of this one.
  g_peak = base;
  const auto start = Clock::now();
  // Each round's result is freed before the next begins, so the peak is that of one read, however
  // many rounds run.
  for (int i = 0; i < rounds; ++i) read(text);
  const double s = seconds_since(start);
  f.mb_per_s = static_cast<double>(text.size()) * rounds / s / 1e6;
  f.peak_times_file = static_cast<double>(g_peak.load() - base) / static_cast<double>(text.size());
  return f;
}

void compare_readers(const char* what, const std::string& text, int rounds) {
  const auto ours = measure_read(text, rounds, [](const std::string& t) {
    // A text that does not read back ends the program, so a quick failure can't pass for a fast
    // read.
    auto r = FightRecord::from_json(t);
    if (!r) std::abort();
  });
  const auto theirs = measure_read(text, rounds, [](const std::string& t) {
    auto j = nlohmann::json::parse(t);
    if (!j.is_object()) std::abort();
  });
  // The "slower" column divides the library's speed by the reader's: 200 MB/s against 100 MB/s
  // prints 2.00x.
  std::printf("%-34s %7.1f MB  %9.1f MB/s %9.1f MB/s  %6.2fx  %8.1fx %8.1fx\n", what, text.size() / 1e6,
              ours.mb_per_s, theirs.mb_per_s, theirs.mb_per_s / ours.mb_per_s, ours.peak_times_file,
              theirs.peak_times_file);
}

void list_history() {
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path base = fs::temp_directory_path() / ("qx-history-bench-" + std::to_string(::getpid()));
  // Ids are reused, so a folder left by a run that aborted may carry this name.
  fs::remove_all(base);
  {
    FightHistory history(base);
    constexpr int kFights = 500;
    for (int i = 0; i < kFights; ++i) {
      // About 1 MB each: 120 skill rows of 450 hits.
      if (!history.save_fight(raid_record("fight-" + std::to_string(i), 1'700'000'000'000 + i * 3'600'000ll, 120, 450)))
        std::abort();
    }
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(history.folder())) bytes += e.file_size();

    // A second object over the same folder, so nothing the writing object holds in memory helps
    // the first listing. The files were only just written, so the system may still have them
    // cached: cold refers to the object, not the disk.
    FightHistory cold(base);
    auto start = Clock::now();
    const auto first = cold.list_fights();
    const double cold_s = seconds_since(start);
    start = Clock::now();
    const auto again = cold.list_fights();
    const double again_s = seconds_since(start);
    // Saved through the object being timed, but outside the timed stretch. Its start time lies
    // after that of the last stored fight (1,701,796,400,000), so it must come first in the next
    // listing.
    if (!cold.save_fight(raid_record("fight-new", 1'800'000'000'000, 120, 450))) std::abort();
    start = Clock::now();
    const auto after = cold.list_fights();
    const double after_s = seconds_since(start);
    // With 501 fights saved the list is still expected to hold 500, the new one in front.
    if (first.size() != kFights || again.size() != kFights || after.size() != kFights || after.front().id != "fight-new")
      std::abort();
    std::printf("\nlist_fights, %d records, %.0f MB in all:\n", kFights, bytes / 1e6);
    std::printf("  cold                      %9.1f ms\n", cold_s * 1e3);
    std::printf("  nothing changed           %9.1f ms\n", again_s * 1e3);
    std::printf("  after one new fight saved %9.1f ms   (goal: under 50 ms)\n", after_s * 1e3);
  }
  // Runs after the block above, when both history objects are gone.
  fs::remove_all(base);
}

}  // namespace

int main() {
  std::printf("record reader against nlohmann::json::parse (goals: at most 2x slower, peak at most 3x the file)\n");
  std::printf("%-34s %10s  %14s %14s  %7s  %9s %9s\n", "record", "size", "reader", "nlohmann", "slower", "peak", "nl peak");
  const std::string raid = raid_record("raid", 1'700'000'000'000, 120, 450).to_json_pretty();
  // 160 rows of 4,000 hits make 640,000 hit times, against 54,000 in the raid record.
  const std::string long_raid = raid_record("long", 1'700'000'000'000, 160, 4000).to_json_pretty();
  // Same content as the long record but for its id, so the two rows differ in layout only.
  const std::string compact = raid_record("compact", 1'700'000'000'000, 160, 4000).to_json();
  // The small record gets more rounds so that its timing covers enough work.
  compare_readers("raid, pretty", raid, 20);
  compare_readers("half-hour raid, pretty", long_raid, 3);
  compare_readers("half-hour raid, compact", compact, 3);
  list_history();
  return 0;
}
