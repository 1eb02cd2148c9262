// The snapshot road of one 500 ms tick over the bundled boss-fight sample, as
// the tick loop and the window host take it: the calculator's lock, a
// recomputed snapshot, its JSON text, the parse into the event payload and the
// script text that carries the event to a page.
#include <benchmark/benchmark.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "dps/dps_calculator.hpp"
#include "dps/snapshot.hpp"
#include "pipeline/decoder_factory.hpp"
#include "pipeline/packet_log_replay.hpp"

namespace {

using namespace quorrix;

struct SampleFight {
  Decoder decoder;
  std::int64_t end_ms = 0;

  static DecoderSetup setup() {
    DecoderSetup s;
    s.game_data_dir = std::string(QX_SOURCE_DIR) + "/data";
    return s;
  }

  SampleFight() : decoder(make_decoder(setup())) {
    auto stats = replay_packet_log_file(std::string(QX_SOURCE_DIR) + "/samples/boss-fight.txt", *decoder.processor);
    clear_clock_override();
    if (!stats || !stats->last_line_ms) throw std::runtime_error("the sample log did not replay");
    end_ms = *stats->last_line_ms;
  }
};

SampleFight& sample() {
  static SampleFight f;
  return f;
}

void road(benchmark::State& state, bool changed) {
  SampleFight& f = sample();
  ClockOverrideGuard clock(f.end_ms + 1'000);
  std::mutex calculator_lock;
  DpsCalculator calc(f.decoder.storage, f.decoder.names.skill_names, f.decoder.names.npc_names, nullptr);
  calc.compute_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (changed) {
      auto guard = f.decoder.storage->write();
      f.decoder.storage->bump_damage_generation();
    }
    std::string text;
    {
      std::lock_guard lock(calculator_lock);
      text = dps_snapshot_json(calc.compute_snapshot());
    }
    const auto payload = nlohmann::json::parse(text, nullptr, false);
    std::string script = "window.__QX_DELIVER__&&window.__QX_DELIVER__(\"dps-update\"," + payload.dump() + ");";
    bytes = script.size();
    benchmark::DoNotOptimize(script);
  }
  state.counters["event_bytes"] = static_cast<double>(bytes);
}

// A tick after new damage: the snapshot is computed afresh.
void BM_SnapshotRoadAfterNewDamage(benchmark::State& state) { road(state, true); }
// A tick with nothing new: the calculator answers from its cache.
void BM_SnapshotRoadUnchanged(benchmark::State& state) { road(state, false); }
BENCHMARK(BM_SnapshotRoadAfterNewDamage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRoadUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
