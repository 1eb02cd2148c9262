// compute_snapshot over a fight of 50 players, 20 targets and 1,000,000 hits:
// once recomputed (the damage counter moved) and once answered from the cache.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.hpp"
#include "combat/damage_recording.hpp"
#include "dps/dps_calculator.hpp"

namespace {

using namespace quorrix;

struct Fight {
  std::shared_ptr<DataStorage> storage = std::make_shared<DataStorage>();
  std::shared_ptr<SkillNameTable> skills = std::make_shared<SkillNameTable>();
  std::shared_ptr<NpcTable> npcs = std::make_shared<NpcTable>();

  Fight() {
    constexpr int kPlayers = 50, kTargets = 20, kHits = 1'000'000;
    {
      // The guard ends with this block, so the write lock is released before the hits below are
      // recorded.
      auto d = storage->write();
      d->local_player_id = 1000;
      for (int p = 0; p < kPlayers; ++p) d->nicknames[1000 + p] = "Player" + std::to_string(p);
    }
    for (int i = 0; i < kHits; ++i) {
      // Fifty hits share each millisecond: the last, i = 999,999, falls at 1,019,999, just under
      // 20 s after the first.
      const std::int64_t t = 1'000'000 + i / 50;  // 20 s of fight
      ClockOverrideGuard clock(t);
      DamageEvent e;
      e.timestamp = static_cast<std::uint64_t>(t);
      e.actor = 1000 + static_cast<std::uint32_t>(i % kPlayers);
      // The target moves on once all 50 players have hit it: i = 49 still hits 50,000, i = 50 hits
      // 50,001, and i = 1,000 is back at 50,000.
      e.target = 50'000 + static_cast<std::uint32_t>((i / kPlayers) % kTargets);
      // Ten skills per player, of the class its id picks.
      e.skill = 11'000'000 + static_cast<std::uint32_t>(e.actor % 9) * 1'000'000 + 10'000 * (1 + (i / 7) % 10);
      e.damage = 1000 + i % 997;
      record_damage_event(*storage, std::move(e));
    }
  }
};

// Built on the first call and shared by both benchmarks, so the million hits are recorded only
// once. Each benchmark still makes its own calculator, which starts with nothing computed.
Fight& fight() {
  static Fight f;
  return f;
}

void BM_SnapshotUncached(benchmark::State& state) {
  Fight& f = fight();
  DpsCalculator calc(f.storage, f.skills, f.npcs, nullptr);
  calc.set_target_mode("allTargets");
  for (auto _ : state) {
    {
      // Lock and bump are inside the timed loop and count towards the figure; the guard is gone
      // before the snapshot is computed.
      auto guard = f.storage->write();
      f.storage->bump_damage_generation();
    }
    benchmark::DoNotOptimize(calc.compute_snapshot());
  }
}
BENCHMARK(BM_SnapshotUncached)->Unit(benchmark::kMillisecond);

void BM_SnapshotCached(benchmark::State& state) {
  Fight& f = fight();
  DpsCalculator calc(f.storage, f.skills, f.npcs, nullptr);
  calc.set_target_mode("allTargets");
  // Does the full computation before timing starts, so the timed calls find the damage counter
  // unchanged.
  calc.compute_snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(calc.compute_snapshot());
}
BENCHMARK(BM_SnapshotCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
