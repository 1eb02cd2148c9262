// The drop path: what unrelated TCP traffic costs while the meter runs beside it.
// Each frame is decapsulated and taken through the dispatch gates, before the
// combat port is locked (every payload is searched for the game's marker bytes)
// and after it. After the lock a capture thread decides on the headers alone
// (BM_DropPathAfterLockEarly, what runs now); BM_DropPathAfterLock is the record
// built and handed to the loop, as every packet went before, for comparison.
#include <benchmark/benchmark.h>

#include <random>

#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/locked_port_filter.hpp"
#include "platform/linux/pcap_capturer.hpp"

using namespace quorrix;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Ethernet + IPv4 + TCP around a random payload without the game's marker bytes.
Bytes frame(std::mt19937& rng, std::size_t payload_size, std::uint16_t src_port) {
  Bytes b(12, 0xAA);
  put16(b, 0x0800);
  b.push_back(0x45);
  b.push_back(0);
  put16(b, static_cast<std::uint16_t>(40 + payload_size));
  for (int i = 0; i < 4; ++i) b.push_back(0);
  b.push_back(64);
  b.push_back(6);
  put16(b, 0);
  for (std::uint8_t x : {192, 168, 1, 10, 192, 168, 1, 20}) b.push_back(x);
  put16(b, src_port);
  put16(b, 51000);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(rng()));
  b.push_back(0x50);
  b.push_back(0x10);
  put16(b, 65535);
  put16(b, 0);
  put16(b, 0);
  for (std::size_t i = 0; i < payload_size; ++i) {
    std::uint8_t x = static_cast<std::uint8_t>(rng());
    if (x == 0x36) x = 0x37;
    b.push_back(x);
  }
  return b;
}

class NeverStream : public ConnectionStream {
 public:
  bool feed(std::span<const std::uint8_t>, std::uint64_t) override { return false; }
  void restart() override {}
};

struct Bench {
  std::shared_ptr<CombatPortDetector> detector = std::make_shared<CombatPortDetector>();
  CaptureDispatchLoop loop{[this] {
    CaptureDispatcher d;
    d.port_detector = detector;
    d.ping_tracker = std::make_shared<PingTracker>();
    d.windows = std::make_shared<FakeWindowLister>(std::vector<WindowInfo>{{"AION2", std::nullopt, true}});
    d.make_stream = [] { return std::make_unique<NeverStream>(); };
    d.log_raw_packet = [](const CapturedPacket&) {};
    d.push_client_packet = [](const CapturedPacket&) {};
    return d;
  }()};
};

void drop_path(benchmark::State& state, bool locked) {
  std::mt19937 rng(7);
  const auto payload_size = static_cast<std::size_t>(state.range(0));
  std::vector<Bytes> frames;
  for (int i = 0; i < 256; ++i) frames.push_back(frame(rng, payload_size, static_cast<std::uint16_t>(8000 + i % 16)));
  Bench bench;
  if (locked) {
    bench.detector->observe(7777, 7777, 50000, "loopback");
    bench.detector->try_lock(7777, 50000, "loopback");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& f = frames[i++ & 255];
    auto packet = parse_tcp_packet(f, linktype::kEthernet, "eth0");
    bench.loop.handle(*packet);
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}

// What a capture thread does with a frame after the lock: view the headers, ask the filter.
void BM_DropPathAfterLockEarly(benchmark::State& state) {
  std::mt19937 rng(7);
  const auto payload_size = static_cast<std::size_t>(state.range(0));
  std::vector<Bytes> frames;
  for (int i = 0; i < 256; ++i) frames.push_back(frame(rng, payload_size, static_cast<std::uint16_t>(8000 + i % 16)));
  Bench bench;
  bench.detector->observe(7777, 7777, 50000, "loopback");
  bench.detector->try_lock(7777, 50000, "loopback");
  LockedPortFilter filter(bench.detector);
  const std::optional<std::string> device = "eth0";
  std::size_t i = 0, kept = 0;
  for (auto _ : state) {
    const Bytes& f = frames[i++ & 255];
    const auto segment = view_tcp_packet(f, linktype::kEthernet);
    if (segment && !filter.drops(segment->src_port, segment->dst_port, device)) ++kept;
  }
  benchmark::DoNotOptimize(kept);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}

void BM_DropPathBeforeLock(benchmark::State& state) { drop_path(state, false); }
void BM_DropPathAfterLock(benchmark::State& state) { drop_path(state, true); }

BENCHMARK(BM_DropPathBeforeLock)->Arg(1460)->Arg(8960);
BENCHMARK(BM_DropPathAfterLock)->Arg(1460)->Arg(8960);
BENCHMARK(BM_DropPathAfterLockEarly)->Arg(1460)->Arg(8960);

}  // namespace

BENCHMARK_MAIN();
