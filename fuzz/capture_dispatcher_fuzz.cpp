// The capture dispatcher over a game connection that locks on its first burst
// of game frames, then goes on as a network delivers it (late, twice,
// retransmitted across several, after pauses) among other traffic: the client's
// own segments, other connections, TLS. Every genuine byte of the server's
// stream reaches its decoder once, in order, and so does what is logged of it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "genuine_stream.hpp"
#include "pipeline/capture_dispatcher.hpp"

namespace {

using namespace quorrix;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kGame = 7777;
constexpr std::uint16_t kClient = 50000;
constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::size_t kBurst = kMarkerBurstToLock;
// One game frame (opcode 0x3600, eight zero bytes), marker bytes at its head.
constexpr std::uint8_t kMarkedFrame[] = {0x0E, 0x00, 0x36, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::size_t kMarkedSize = sizeof kMarkedFrame;

struct Fed {
  int streams = 0;
  Bytes game_bytes;  // what the game connection's decoder got
  bool restarted = false;
};

class RecordingStream : public ConnectionStream {
 public:
  RecordingStream(Fed& fed, bool game) : fed_(fed), game_(game) {}
  bool feed(std::span<const std::uint8_t> payload, std::uint64_t) override {
    if (game_) fed_.game_bytes.insert(fed_.game_bytes.end(), payload.begin(), payload.end());
    return true;
  }
  void restart() override {
    if (game_) fed_.restarted = true;
  }

 private:
  Fed& fed_;
  bool game_;
};

CapturedPacket packet(std::uint16_t src, std::uint16_t dst, std::uint32_t seq, Bytes payload, std::int64_t at) {
  CapturedPacket p;
  p.src_port = src;
  p.dst_port = dst;
  p.seq = seq;
  p.payload = std::move(payload);
  p.device = "Adapter for loopback traffic capture";
  p.timestamp_ms = static_cast<std::uint64_t>(at);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto first = in.ConsumeBool() ? 0u - in.ConsumeIntegralInRange<std::uint32_t>(0, 4096)
                                      : in.ConsumeIntegral<std::uint32_t>();
  // The burst that locks the port, then the rest of the server's stream.
  Bytes stream;
  for (std::size_t i = 0; i < kBurst; ++i) stream.insert(stream.end(), std::begin(kMarkedFrame), std::end(kMarkedFrame));
  const std::size_t burst_bytes = stream.size();
  const Bytes rest = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 2048));
  stream.insert(stream.end(), rest.begin(), rest.end());
  std::vector<qxfuzz::Delivery> sent;
  for (std::size_t i = 0; i < kBurst; ++i) sent.push_back({i * kMarkedSize, kMarkedSize, kStart + static_cast<std::int64_t>(i)});
  for (auto d : qxfuzz::deliveries(in, rest.size(), kStart + static_cast<std::int64_t>(kBurst))) {
    d.offset += burst_bytes;
    sent.push_back(d);
  }

  std::int64_t now = kStart;
  MsClock clock = [&now] { return now; };
  auto detector = std::make_shared<CombatPortDetector>(clock);
  Fed fed;
  qxfuzz::GenuineOracle oracle(stream, first);
  Bytes logged;
  CaptureDispatchLoop loop{CaptureDispatcher{
      detector, std::make_shared<PingTracker>(PingClock{}, clock), std::make_shared<std::atomic<bool>>(false),
      std::make_shared<FakeWindowLister>(std::vector<WindowInfo>{{"AION2", std::nullopt, true}}),
      [&fed] { return std::make_unique<RecordingStream>(fed, ++fed.streams == 1); },
      [&](const CapturedPacket& p) {
        if (p.src_port != kGame || p.dst_port != kClient) return;
        oracle.piece(p.seq, p.payload, fed.restarted);
        fed.restarted = false;
        logged.insert(logged.end(), p.payload.begin(), p.payload.end());
      },
      [](const CapturedPacket&) {}, clock}};

  std::uint32_t client_seq = in.ConsumeIntegral<std::uint32_t>();
  std::uint32_t other_seq = in.ConsumeIntegral<std::uint32_t>();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& d = sent[i];
    now = d.at_ms;
    oracle.delivered(d);
    loop.handle(packet(kGame, kClient, static_cast<std::uint32_t>(first + d.offset),
                       Bytes(stream.begin() + static_cast<std::ptrdiff_t>(d.offset),
                             stream.begin() + static_cast<std::ptrdiff_t>(d.offset + d.length)),
                       d.at_ms));
    if (i < kBurst) continue;
    // Other traffic around the game's, each kind with bytes of its own.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {
        Bytes b = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
        if (b.empty()) break;
        loop.handle(packet(kClient, kGame, client_seq, b, now));
        client_seq += static_cast<std::uint32_t>(b.size());
        break;
      }
      case 1: {
        Bytes b = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
        if (b.empty()) break;
        loop.handle(packet(kGame, kClient + 1, other_seq, b, now));
        other_seq += static_cast<std::uint32_t>(b.size());
        break;
      }
      case 2: {
        Bytes b = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
        const auto src = in.ConsumeIntegral<std::uint16_t>(), dst = in.ConsumeIntegral<std::uint16_t>();
        // Bytes made up on the game's own direction are not this test's traffic.
        if (b.empty() || (src == kGame && dst == kClient)) break;
        loop.handle(packet(src, dst, in.ConsumeIntegral<std::uint32_t>(), b, now));
        break;
      }
      case 3:
        loop.handle(packet(443, kClient + 2, 0, {0x16, 0x03, 0x03, 0x00, 0x10, 0x0E, 0x00, 0x36}, now));
        break;
      default: break;
    }
  }
  // The burst locked the game's port and nothing released it.
  if (detector->locked_port() != kGame) std::abort();
  oracle.finish();
  if (fed.game_bytes != logged) std::abort();
  return 0;
}
