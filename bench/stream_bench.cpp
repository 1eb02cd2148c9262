// Decoding and recording speed of the damage road: ~100,000 generated damage
// messages, most of them inside LZ4 bundles, through process_chunk on a fresh
// combat state, beside the time of only decompressing the same bundles; and the
// same stream on the live road, in segments of 1 to 97 bytes through one
// connection's stream, as a clean capture (or pcap-replay) feeds it.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/process_memory.hpp"
#include "combat/data_storage.hpp"
#include "decode/framing.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "pipeline/connection_streams.hpp"
#include "pipeline/decoder_factory.hpp"
#include "support/stream_builder.hpp"

namespace {

using namespace qxtest;

constexpr std::size_t kMessages = 100'000;
constexpr std::size_t kPerBundle = 24;
constexpr std::size_t kPlainEvery = 10;  // one chunk in ten holds plain frames only

struct Workload {
  std::vector<ByteVec> chunks;          // one captured payload each
  std::vector<ByteVec> bundle_bodies;   // the compressed bodies inside the chunks
  std::vector<std::uint32_t> unpacked_sizes;
  std::size_t bytes = 0;
  std::size_t messages = 0;
};

Workload make_workload(bool self_hits) {
  {
    Workload w;
    const std::uint32_t skills[] = {11'010'000, 11'020'000, 12'010'000, 14'010'000, 15'010'000, 17'010'000};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1'103'515'245u + 12'345u;
      return seed >> 8;
    };
    std::size_t chunk_no = 0;
    while (w.messages < kMessages) {
      ByteVec frames;
      for (std::size_t i = 0; i < kPerBundle && w.messages < kMessages; ++i, ++w.messages) {
        const std::uint32_t target = 50'000 + next() % 4;
        const std::uint32_t actor = self_hits ? target : 1'000 + next() % 8;
        DamageRecord r = hit(target, actor, skills[next() % 6], 500 + next() % 20'000);
        if (next() % 4 == 0) {  // some multi-hit records
          r.flags = 0x06;
          r.kind = 3;
          r.values = {3'000 + next() % 1'000, 2, 700, 700};
        }
        ByteVec m = damage_message({r});
        frames.insert(frames.end(), m.begin(), m.end());
      }
      ByteVec chunk;
      if (chunk_no++ % kPlainEvery == 0) {
        chunk = frames;
      } else {
        ByteVec body = bundle_body(frames);
        w.bundle_bodies.push_back(body);
        w.unpacked_sizes.push_back(static_cast<std::uint32_t>(frames.size()));
        chunk = frame(body);
      }
      w.bytes += chunk.size();
      w.chunks.push_back(std::move(chunk));
    }
    return w;
  }
}

const Workload& workload() {
  static const Workload w = make_workload(false);
  return w;
}

// The same stream with every hit dealt by its own target to itself: decoded in
// full but, as the actor is no player, never recorded.
const Workload& self_hit_workload() {
  static const Workload w = make_workload(true);
  return w;
}

void run_decoder(benchmark::State& state, const Workload& w) {
  std::uint64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quorrix::Decoder decoder = quorrix::make_decoder();
    auto& storage = decoder.storage;
    quorrix::StreamProcessor& processor = *decoder.processor;
    std::uint64_t t = 1'700'000'000'000;
    state.ResumeTiming();
    for (const ByteVec& chunk : w.chunks) {
      processor.time_override = t++;
      quorrix::process_chunk(processor, chunk);
    }
    events += storage->damage_generation.load();
    state.PauseTiming();
    storage.reset();  // tearing the state down is not decoding
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(w.bytes * state.iterations()));
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["events"] = static_cast<double>(events / state.iterations());
}

void BM_DecodeAndRecord(benchmark::State& state) { run_decoder(state, workload()); }
void BM_DecodeWithoutRecording(benchmark::State& state) { run_decoder(state, self_hit_workload()); }

// The workload's bytes as one stream, cut at every 1 to 97 bytes.
const std::vector<ByteVec>& live_segments() {
  static const std::vector<ByteVec> segments = [] {
    ByteVec stream;
    for (const ByteVec& chunk : workload().chunks) stream.insert(stream.end(), chunk.begin(), chunk.end());
    std::vector<ByteVec> out;
    std::uint32_t seed = 777;
    for (std::size_t at = 0; at < stream.size();) {
      seed = seed * 1'103'515'245u + 12'345u;
      const std::size_t end = std::min(stream.size(), at + 1 + (seed >> 8) % 97);
      out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(end));
      at = end;
    }
    return out;
  }();
  return segments;
}

void BM_LiveRoadInSegments(benchmark::State& state) {
  std::uint64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quorrix::Decoder decoder = quorrix::make_decoder();
    auto stream = quorrix::decoding_stream_factory(decoder.storage, decoder.names.skill_names, decoder.names.npc_names,
                                                   {}, /*stamp_capture_time=*/true)();
    std::uint64_t t = 1'700'000'000'000;
    state.ResumeTiming();
    for (const ByteVec& segment : live_segments()) stream->feed(segment, t++);
    events += decoder.storage->damage_generation.load();
    state.PauseTiming();
    stream.reset();
    decoder.storage.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(workload().bytes * state.iterations()));
  state.counters["events"] = static_cast<double>(events / state.iterations());
}

void BM_DecompressOnly(benchmark::State& state) {
  const Workload& w = workload();
  std::vector<char> out(quorrix::kMaxBundleSize);
  for (auto _ : state) {
    for (std::size_t i = 0; i < w.bundle_bodies.size(); ++i) {
      const ByteVec& body = w.bundle_bodies[i];
      const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(body.data() + 6), out.data(),
                                        static_cast<int>(body.size() - 6), static_cast<int>(w.unpacked_sizes[i]));
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(w.bytes * state.iterations()));
}

BENCHMARK(BM_DecodeAndRecord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeWithoutRecording)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecompressOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LiveRoadInSegments)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output, then the figures the targets are stated in, worked out from
// the runs above: recorded events per second of decode + record and its ratio to
// decompressing the same bundles. CPU time per iteration, the best of the
// repetitions, so other work on the machine weighs as little as it can.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      Best& best = best_[r.run_name.function_name];
      const double seconds = r.cpu_accumulated_time / static_cast<double>(r.iterations);
      if (best.seconds > 0 && best.seconds <= seconds) continue;
      best.seconds = seconds;
      const auto events = r.counters.find("events");
      best.events = events == r.counters.end() ? 0 : events->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const Workload& w = workload();
    const Best full = best_["BM_DecodeAndRecord"];
    const Best decode = best_["BM_DecodeWithoutRecording"];
    const Best lz4 = best_["BM_DecompressOnly"];
    if (full.seconds <= 0) return;
    const double mb = static_cast<double>(w.bytes) / 1e6;
    std::printf("\nmessages %zu, chunks %zu (%zu bundles), %.2f MB; CPU time, best run\n", w.messages, w.chunks.size(),
                w.bundle_bodies.size(), mb);
    std::printf("decode + record:   %8.3f ms %8.1f MB/s %12.0f events/s\n", full.seconds * 1e3, mb / full.seconds,
                full.events / full.seconds);
    if (decode.seconds > 0) std::printf("decode, no record: %8.3f ms %8.1f MB/s\n", decode.seconds * 1e3, mb / decode.seconds);
    const Best live = best_["BM_LiveRoadInSegments"];
    if (live.seconds > 0)
      std::printf("live road, 1..97-byte segments: %8.3f ms %8.1f MB/s %12.0f events\n", live.seconds * 1e3,
                  mb / live.seconds, live.events);
    if (lz4.seconds <= 0) return;
    std::printf("decompress only:   %8.3f ms %8.1f MB/s\n", lz4.seconds * 1e3, mb / lz4.seconds);
    std::printf("ratio (decode + record / decompress only): %.1fx\n", full.seconds / lz4.seconds);
  }

 private:
  struct Best {
    double seconds = 0;
    double events = 0;  // recorded per iteration
  };
  std::map<std::string, Best> best_;
};

}  // namespace

int main(int argc, char** argv) {
  quorrix::keep_freed_memory();  // as the meter's programs run
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
