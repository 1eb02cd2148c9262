#include "pipeline/capture_dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "support/live_stream.hpp"
#include "support/stream_builder.hpp"

using namespace quorrix;
using logging::Level;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kGame = 7777;
constexpr std::uint16_t kClient = 50000;
constexpr std::int64_t kStart = 1'700'000'000'000;

// The game's keep-alive: its frame starts with the marker bytes 0E 00 36.
const Bytes kMarker = qxtest::message(0x3600, qxtest::repeat(0x00, 8));
const Bytes kPlain{0x10, 0x20, 0x30, 0x40};
// A game frame without the marker bytes (a map message).
const Bytes kFrame = qxtest::message(0x3621, qxtest::repeat(0x11, 6));

// Counts what reaches each connection's decoder.
struct FedLog {
  std::vector<std::pair<int, Bytes>> fed;  // stream number, payload
  std::vector<std::size_t> restarts;       // how many payloads had been fed at each restart
  int streams = 0;
  bool consumes = true;
};
class RecordingStream : public ConnectionStream {
 public:
  RecordingStream(FedLog& log, int id) : log_(log), id_(id) {}
  bool feed(std::span<const std::uint8_t> payload, std::uint64_t) override {
    log_.fed.emplace_back(id_, Bytes(payload.begin(), payload.end()));
    return log_.consumes;
  }
  void restart() override { log_.restarts.push_back(log_.fed.size()); }
  // Anything but a keep-alive counts as one of the game's messages.
  std::uint64_t message_frames() const override {
    return static_cast<std::uint64_t>(std::count_if(log_.fed.begin(), log_.fed.end(), [&](const auto& f) {
      return log_.consumes && f.first == id_ && f.second != kMarker;
    }));
  }

 private:
  FedLog& log_;
  int id_;
};

CapturedPacket packet(std::uint16_t src, std::uint16_t dst, Bytes payload,
                      std::optional<std::string> device = "Adapter for loopback traffic capture") {
  CapturedPacket p;
  p.src_port = src;
  p.dst_port = dst;
  p.payload = std::move(payload);
  p.device = std::move(device);
  p.timestamp_ms = kStart;
  return p;
}
CapturedPacket from_server(Bytes payload = kMarker) { return packet(kGame, kClient, std::move(payload)); }

struct Rig {
  std::int64_t now = kStart;
  MsClock clock = [this] { return now; };
  std::shared_ptr<CombatPortDetector> detector = std::make_shared<CombatPortDetector>(clock);
  std::shared_ptr<PingTracker> ping = std::make_shared<PingTracker>(PingClock{}, clock);
  std::shared_ptr<FakeWindowLister> windows =
      std::make_shared<FakeWindowLister>(std::vector<WindowInfo>{{"AION2", std::nullopt, true}});
  std::shared_ptr<std::atomic<bool>> suspended = std::make_shared<std::atomic<bool>>(false);
  FedLog fed;
  int logged = 0, evidence = 0;
  std::vector<CapturedPacket> logged_packets;
  logging::LogCapture log;
  CaptureDispatchLoop loop{CaptureDispatcher{
      detector, ping, suspended, windows, [this] { return std::make_unique<RecordingStream>(fed, ++fed.streams); },
      [this](const CapturedPacket& p) {
        ++logged;
        logged_packets.push_back(p);
      },
      [this](const CapturedPacket&) { ++evidence; }, clock}};
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t> next_seq;  // per direction

  // The segment numbered as its sender numbers it: right after the direction's last one.
  void send(CapturedPacket p) {
    std::uint32_t& next = next_seq[{p.src_port, p.dst_port}];
    p.seq = next;
    next += static_cast<std::uint32_t>(p.payload.size());
    loop.handle(p);
  }
  void lock_on_game_port() {
    for (int i = 0; i < 12; ++i) send(from_server());
    ASSERT_EQ(detector->locked_port(), kGame);
  }
};

TEST(CaptureDispatch, GatesBeforeTheLock) {
  struct Case {
    const char* name;
    CapturedPacket packet;
    std::optional<std::string> manual_device;
    bool decoded;
  } cases[] = {
      {"marker payload", from_server(), std::nullopt, true},
      {"marker in the middle, other pattern", from_server({9, 9, 0x06, 0x00, 0x36}), std::nullopt, true},
      {"no marker", from_server(kPlain), std::nullopt, false},
      {"two bytes", from_server({0x0E, 0x00}), std::nullopt, false},
      {"TLS head with a marker", from_server({0x17, 0x03, 0x03, 0x0E, 0x00, 0x36}), std::nullopt, false},
      {"other manual device", from_server(), "Wi-Fi", false},
      {"manual device after trim and case", packet(kGame, kClient, kMarker, "  wi-fi "), "Wi-Fi", true},
      {"no device with a manual one", packet(kGame, kClient, kMarker, std::nullopt), "Wi-Fi", false},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.detector->set_manual_device(c.manual_device);
    rig.send(c.packet);
    EXPECT_EQ(rig.fed.fed.size(), c.decoded ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.logged, c.decoded ? 1 : 0) << c.name;
    EXPECT_EQ(rig.evidence, c.decoded ? 1 : 0) << c.name;
  }
}

TEST(CaptureDispatch, SuspendedDropsWithoutLookingOrCounting) {
  Rig rig;
  rig.suspended->store(true);
  rig.send(from_server());
  EXPECT_EQ(rig.windows->calls, 0);
  EXPECT_TRUE(rig.loop.device_counters().empty());
  EXPECT_TRUE(rig.log.events().empty());
  rig.suspended->store(false);
  rig.send(from_server());
  EXPECT_EQ(rig.fed.fed.size(), 1u);
}

TEST(CaptureDispatch, WithoutAWindowEverythingIsCountedAndIgnored) {
  Rig rig;
  rig.windows->windows = {{"Aion fan page", "/usr/bin/firefox", true}};
  rig.send(from_server());
  rig.send(packet(443, 40000, {1, 2}, "eth0"));
  rig.send(packet(443, 40000, {1, 2, 3}, "eth0"));
  EXPECT_TRUE(rig.fed.fed.empty());
  EXPECT_EQ(rig.loop.ignored_packets(), 3u);
  EXPECT_EQ(rig.log.count_prefix(Level::Info, "No AION2 window found (looking for a title starting with \"AION2\""), 1u);

  rig.now += kStatusIntervalMs;
  rig.send(packet(443, 40000, {1}, std::nullopt));
  EXPECT_TRUE(rig.log.contains(
      Level::Info,
      "Not locked yet (last 30 s): AION2 window NOT found, 4 packets ignored for that (look-alikes: "
      "title=\"Aion fan page\" exe=\"firefox\" visible=true); eth0: 2 packets, 0 with game markers; "
      "Adapter for loopback traffic capture: 1 packets, 1 with game markers; ?: 1 packets, 0 with game markers"));
  EXPECT_EQ(rig.loop.ignored_packets(), 0u);
  EXPECT_TRUE(rig.loop.device_counters().empty());
}

TEST(CaptureDispatch, WindowChecksEveryTenThenEverySixtySecondsAndLogOnChange) {
  Rig rig;
  rig.windows->windows.clear();
  rig.send(from_server(kPlain));
  EXPECT_EQ(rig.windows->calls, 1);
  rig.now += kWindowCheckWhileMissingMs - 1;
  rig.send(from_server(kPlain));
  EXPECT_EQ(rig.windows->calls, 1);
  rig.now += 1;
  rig.windows->windows = {{"AION2 \"Main\"", std::nullopt, false}};
  rig.send(from_server(kPlain));
  EXPECT_EQ(rig.windows->calls, 2);
  EXPECT_TRUE(rig.loop.window_known());
  EXPECT_TRUE(rig.log.contains(Level::Info, "AION2 window found: \"AION2 \\\"Main\\\"\""));
  rig.now += kWindowCheckWhileMissingMs;
  rig.send(from_server(kPlain));
  EXPECT_EQ(rig.windows->calls, 2);
  rig.now += kWindowCheckWhileKnownMs - kWindowCheckWhileMissingMs;
  rig.send(from_server(kPlain));
  EXPECT_EQ(rig.windows->calls, 3);
  EXPECT_EQ(rig.log.count_prefix(Level::Info, "AION2 window found"), 1u);
}

TEST(CaptureDispatch, TwelveMarkerPayloadsInQuickSuccessionLockThePort) {
  struct Case {
    std::int64_t gap_before_last;
    bool locks;
  } cases[] = {{kMarkerBurstGapMs, true}, {kMarkerBurstGapMs + 1, false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.send(packet(9000, 9001, kMarker));  // another connection with markers
    for (int i = 0; i < 11; ++i) {
      rig.now += 100;
      rig.send(from_server());
      EXPECT_FALSE(rig.detector->locked_port()) << i;
    }
    rig.now += c.gap_before_last;
    rig.send(from_server());
    EXPECT_EQ(rig.detector->locked_port().has_value(), c.locks) << c.gap_before_last;
    if (c.locks) {
      EXPECT_EQ(rig.detector->locked_port(), kGame);
      EXPECT_TRUE(rig.log.contains(Level::Info, "Combat port locked: 7777"));
      EXPECT_EQ(rig.loop.connection_count(), 1u);  // the other connection's stream is gone
      EXPECT_TRUE(rig.loop.has_connection({kGame, kClient}));
    }
  }
}

// Mid-fight the marker payloads come between others: every marker payload counts,
// whatever came between or before it, a retransmitted one once.
TEST(CaptureDispatch, EveryMarkerPayloadCountsWhateverTheSegmentOrder) {
  struct Case {
    const char* name;
    bool swap_pairs;   // each pair of segments comes last first
    bool twice;        // each segment comes again
    bool plain_between;
    bool locks;
  } cases[] = {
      {"in order", false, false, false, true},
      {"plain frames between", false, false, true, true},
      {"plain frames between, pairs swapped", true, false, true, true},
      {"markers only, pairs swapped", true, false, false, true},
      {"six markers each sent twice", false, true, false, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    std::vector<CapturedPacket> segments;
    std::uint32_t seq = 1000;
    const int markers = c.twice ? 6 : 12;
    for (int i = 0; i < markers; ++i) {
      for (const Bytes& payload : c.plain_between ? std::vector<Bytes>{kMarker, kFrame} : std::vector<Bytes>{kMarker}) {
        CapturedPacket p = from_server(payload);
        p.seq = seq;
        seq += static_cast<std::uint32_t>(payload.size());
        segments.push_back(p);
        if (c.twice) segments.push_back(p);
      }
    }
    // The first segment sets where the stream starts: the pairs after it come last first.
    if (c.swap_pairs)
      for (std::size_t i = 1; i + 1 < segments.size(); i += 2) std::swap(segments[i], segments[i + 1]);
    for (const CapturedPacket& p : segments) {
      rig.now += 50;
      rig.loop.handle(p);
    }
    rig.now += StreamSequence::kHoleWaitMs + 1;
    rig.loop.idle();
    EXPECT_EQ(rig.detector->locked_port().has_value(), c.locks) << c.name;
    if (c.plain_between && c.locks) {
      std::size_t plain = 0;
      for (const auto& [stream, payload] : rig.fed.fed) plain += payload == kFrame;
      EXPECT_EQ(plain, 12u) << c.name << ": the frames without markers reach the stream";
    }
  }
}

// The capture side passes, before the lock, every payload of a connection that
// carried the marker bytes, and of others only marker payloads.
TEST(CaptureDispatch, BeforeTheLockCaptureKeepsEveryPayloadOfAConnectionWithMarkers) {
  LockedPortFilter filter(std::make_shared<CombatPortDetector>());
  const ConnectionKey game = ConnectionKey::of(0x0A000001, kGame, 0x0A000002, kClient);
  const ConnectionKey beside = ConnectionKey::of(0x0A000003, kGame, 0x0A000002, kClient);
  bool marker = false;
  const std::optional<std::string> device = "eth0";
  EXPECT_TRUE(filter.drops_before_lock(kFrame, device, game, marker)) << "no marker seen on it yet";
  EXPECT_FALSE(filter.drops_before_lock(kMarker, device, game, marker));
  EXPECT_TRUE(marker);
  EXPECT_FALSE(filter.drops_before_lock(kFrame, device, game, marker));
  EXPECT_FALSE(marker);
  EXPECT_FALSE(filter.drops_before_lock(Bytes{0x17, 0x03, 0x03, 0x01}, device, game, marker)) << "its bytes, TLS-like";
  EXPECT_TRUE(filter.drops_before_lock(kFrame, device, beside, marker)) << "another address, same ports";
}

TEST(CaptureDispatch, AfterTheLockOnlyTheLockedPortAndOnlyServerToClientIsDecoded) {
  Rig rig;
  rig.lock_on_game_port();
  rig.fed.fed.clear();
  rig.logged = 0;

  rig.send(packet(kClient, kGame, kPlain));  // client to server: ping only
  rig.send(packet(9000, 9001, kMarker));     // neither side is the port
  EXPECT_TRUE(rig.fed.fed.empty());
  EXPECT_EQ(rig.logged, 0);
  rig.send(from_server(kPlain));  // markers no longer needed
  ASSERT_EQ(rig.fed.fed.size(), 1u);
  EXPECT_EQ(rig.fed.fed[0].second, kPlain);
  // A locked device must match: an absent one never does.
  rig.loop.handle(packet(kGame, kClient, kPlain, std::nullopt));  // dropped before its place counts
  rig.send(packet(kGame, kClient, kPlain, " ADAPTER FOR LOOPBACK TRAFFIC CAPTURE "));
  EXPECT_EQ(rig.fed.fed.size(), 2u);
}

// The capture side drops early exactly what the loop would drop after the lock.
TEST(CaptureDispatch, TheLockedPortFilterDropsWhatTheLoopDrops) {
  struct Case {
    const char* name;
    CapturedPacket packet;
    bool dropped;
  } cases[] = {
      {"server to client", from_server(kPlain), false},
      {"client to server", packet(kClient, kGame, kPlain), false},
      {"neither side the port", packet(9000, 9001, kMarker), true},
      {"no device", packet(kGame, kClient, kMarker, std::nullopt), true},
      {"other device", packet(kGame, kClient, kMarker, "Wi-Fi"), true},
      {"device after trim and case", packet(kGame, kClient, kMarker, " ADAPTER FOR LOOPBACK TRAFFIC CAPTURE "), false},
  };
  for (auto& c : cases) {
    Rig rig;
    LockedPortFilter filter(rig.detector);
    EXPECT_FALSE(filter.drops(c.packet.src_port, c.packet.dst_port, c.packet.device)) << c.name << ": not locked yet";
    rig.lock_on_game_port();
    rig.logged = 0;
    EXPECT_EQ(filter.drops(c.packet.src_port, c.packet.dst_port, c.packet.device), c.dropped) << c.name;
    rig.send(c.packet);
    if (c.dropped) {
      EXPECT_EQ(rig.logged, 0) << c.name;
    }
  }
  // A new lock on another port is followed at once.
  Rig rig;
  LockedPortFilter filter(rig.detector);
  rig.lock_on_game_port();
  EXPECT_TRUE(filter.drops(9000, kClient, "Adapter for loopback traffic capture"));
  rig.detector->reset();
  EXPECT_FALSE(filter.drops(9000, kClient, "Adapter for loopback traffic capture"));
  rig.detector->observe(9000, 9000, kClient, "Adapter for loopback traffic capture");
  rig.detector->try_lock(9000, kClient, "Adapter for loopback traffic capture");
  EXPECT_FALSE(filter.drops(9000, kClient, "Adapter for loopback traffic capture"));
  EXPECT_TRUE(filter.drops(kGame, kClient, "Adapter for loopback traffic capture"));
}

// After the lock the kernel passes the locked port and clients' SYNs: a SYN lifts
// the filter at once and lets its connection in whole, for the moment the loop
// takes to say whether it watches it; a lock in doubt or watched keeps it lifted.
TEST(CaptureDispatch, AfterTheLockCaptureLetsAClientsSynAndItsConnectionIn) {
  const std::string device = "Adapter for loopback traffic capture";
  constexpr std::int64_t t = 5'000;
  const ConnectionKey opened = ConnectionKey::of(0x0A000002, 50001, 0x0A000003, 7778);
  const ConnectionKey other = ConnectionKey::of(0x0A000002, 50002, 0x0A000004, 443);
  Rig rig;
  LockedPortFilter filter(rig.detector);
  bool marker = false;
  EXPECT_FALSE(kernel_filter_for(0, false).has_value());
  filter.opened(opened, t);  // before the lock a SYN opens nothing
  EXPECT_FALSE(filter.opening(t));
  EXPECT_TRUE(filter.drops_before_lock(kPlain, device, opened, marker));

  rig.lock_on_game_port();
  const std::uint64_t word = rig.detector->lock_word();
  EXPECT_EQ(kernel_filter_for(word, false).value_or(""),
            "tcp port 7777 or tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn");
  for (const auto& [lifted, opening] : {std::pair{word | kLockDoubted, false}, std::pair{word, true}}) {
    EXPECT_FALSE(kernel_filter_for(lifted, opening).has_value()) << std::hex << lifted << " " << opening;
  }

  EXPECT_TRUE(filter.drops(50001, 7778, device, false, t));
  EXPECT_FALSE(filter.drops(50001, 7778, device, true, t)) << "a SYN goes through";
  EXPECT_TRUE(filter.drops(50001, 7778, "Wi-Fi", true, t)) << "but not from another device";
  filter.opened(opened, t);
  EXPECT_TRUE(filter.opening(t + LockedPortFilter::kOpeningMs - 1));
  EXPECT_FALSE(filter.drops(7778, 50001, device, false, t + 10));
  EXPECT_TRUE(filter.candidates_only());
  EXPECT_FALSE(filter.drops_before_lock(kPlain, device, opened, marker)) << "its every payload";
  EXPECT_TRUE(filter.drops_before_lock(kPlain, device, other, marker)) << "others' only with a marker";
  EXPECT_FALSE(filter.drops(kGame, kClient, device, false, t + 10));
  EXPECT_FALSE(filter.candidates_only()) << "the locked port decodes";
  EXPECT_TRUE(filter.drops(7778, 50001, device, false, t + LockedPortFilter::kOpeningMs));
  rig.detector->set_lock_doubted(true);  // in doubt, or a connection watched
  EXPECT_FALSE(filter.drops(7778, 50001, device, false, t + LockedPortFilter::kOpeningMs));
  EXPECT_TRUE(filter.candidates_only());
}

// Random data holds the marker bytes about once in 5 MB: an encrypted copy beside the
// game took the lock, and the game's stream after it was ignored for the whole fight.
TEST(CaptureDispatch, TheLockRefusesAConnectionWhoseBytesAreNoGameFramesAndTakesTheGamesAfterIt) {
  Rig rig;
  std::mt19937 rng(48);
  for (int i = 0; i < 30; ++i) {
    rig.now += 100;
    Bytes noise(1000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    std::copy(kMarker.begin(), kMarker.begin() + 3, noise.begin() + 500);  // a marker in the middle
    rig.send(packet(22, 40000, noise));
  }
  EXPECT_EQ(rig.detector->locked_port(), std::nullopt);
  EXPECT_EQ(rig.log.count_prefix(Level::Info, "Connection 22 -> 40000 carries the game's marker bytes but no game "
                                              "frames: not taken for the lock"),
            1u);
  EXPECT_GE(rig.fed.fed.size(), 30u);  // it was candidate all the same
  for (int i = 0; i < 12; ++i) {
    rig.now += 100;
    rig.send(from_server());
    rig.send(packet(22, 40000, Bytes(kMarker.begin(), kMarker.begin() + 3)));  // still going on beside it
  }
  EXPECT_EQ(rig.detector->locked_port(), kGame);
}

// Each connection once kept a stream (and its 64 KiB buffer) until the lock changed.
TEST(CaptureDispatch, ConnectionsAreCappedOldestFirstAndForgottenWhenSilent) {
  Rig rig;
  rig.lock_on_game_port();
  rig.fed.consumes = false;  // the flood's streams yield nothing
  for (int i = 0; i < 10'000; ++i) {
    if (i % 100 == 0) rig.now += 1;
    rig.send(packet(kGame, static_cast<std::uint16_t>(10'000 + i), kPlain));
    ASSERT_LE(rig.loop.connection_count(), kMaxConnections) << i;
  }
  EXPECT_LE(rig.loop.remembered_connection_count(),
            kMaxConnections * 2 + kMaxSeenConnections + kMaxTlsConnections);
  // The game's connection yielded data: the flood's oldest went before it.
  EXPECT_TRUE(rig.loop.has_connection({kGame, kClient}));
  EXPECT_FALSE(rig.loop.has_connection({kGame, 10'000}));
  EXPECT_TRUE(rig.loop.has_connection({kGame, 19'999}));

  rig.now += kConnectionSilenceMs - 1'000;
  rig.detector->set_last_parsed_ms(rig.now);  // the lock itself stays
  rig.send(packet(kGame, 19'999, kPlain));
  rig.now += 1'000;  // silent connections are looked for once a second
  rig.loop.idle();
  EXPECT_EQ(rig.loop.connection_count(), 1u);
  EXPECT_TRUE(rig.loop.has_connection({kGame, 19'999}));
}

// The dispatch loop over the real decoders: what a fight on each connection counts.
struct DecodingRig {
  std::int64_t now = kStart;
  MsClock clock = [this] { return now; };
  std::shared_ptr<CombatPortDetector> detector = std::make_shared<CombatPortDetector>(clock);
  testlive::LiveDecoder decoder;
  logging::LogCapture log;
  CaptureDispatchLoop loop{[this] {
    CaptureDispatcher d;
    d.port_detector = detector;
    d.ping_tracker = std::make_shared<PingTracker>(PingClock{}, clock);
    d.windows = std::make_shared<FakeWindowLister>(std::vector<WindowInfo>{{"AION2", std::nullopt, true}});
    d.make_stream = decoder.factory();
    d.log_raw_packet = [](const CapturedPacket&) {};
    d.push_client_packet = [](const CapturedPacket&) {};
    d.clock = clock;
    return d;
  }()};
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t> next_seq;

  void send(std::uint16_t src, std::uint16_t dst, Bytes payload) {
    CapturedPacket p = packet(src, dst, std::move(payload));
    std::uint32_t& next = next_seq[{src, dst}];
    p.seq = next;
    next += static_cast<std::uint32_t>(p.payload.size());
    p.timestamp_ms = static_cast<std::uint64_t>(now);
    ClockOverrideGuard guard(now);
    loop.handle(p);
  }
  void wait(std::int64_t ms) {
    now += ms;
    ClockOverrideGuard guard(now);
    loop.idle();
  }
  std::int64_t total_damage() const {
    const auto target = decoder.storage->target_record_of(testlive::kTarget);
    return target ? target->total_damage : 0;
  }
  bool doubted() const { return (detector->lock_word() & kLockDoubted) != 0; }
};

Bytes damage_of(std::uint32_t amount) {
  return qxtest::damage_message({qxtest::hit(testlive::kTarget, testlive::kActor, 11'010'000, amount)});
}

// The game moved to another connection (another server port) and the locked one
// yields nothing, or keep-alives only: once that has lasted a while the kernel
// filter goes and the other connection is looked at. One that carries the game's
// messages takes the lock at once, with what it sent meanwhile; one with
// keep-alives only, once the locked one is silent. A locked connection that
// yields messages keeps the lock, and one that yields them again before the other
// is taken restores it.
TEST(CaptureDispatch, ALockedConnectionWithoutTheFightGivesWayToOneThatCarriesIt) {
  constexpr std::uint16_t kMoved = 7778;
  enum class Locked { Silent, KeepAlives, Damage, NoFrames };
  struct Case {
    const char* name;
    Locked locked;                 // what the locked port sends every second meanwhile
    std::int64_t for_ms;           // for how long
    bool locked_yields_midway;     // one damage message after half of the other's keep-alives
    bool other_fights;             // the other sends damage after its keep-alives
    std::uint16_t locked_at_end;
    const char* said;
  } cases[] = {
      {"the locked port goes silent", Locked::Silent, kLockSilenceMs, false, false, kMoved,
       "Combat port lock moved from 7777 to 7778: 7777 yielded no game frame for 16 s while connection 7778 -> "
       "50001 carries the game's frames"},
      {"keep-alives only beside a fight", Locked::KeepAlives, kLockProofMs, false, true, kMoved,
       "Combat port lock moved from 7777 to 7778: 7777 yielded only keep-alives for 3 s while connection 7778 -> "
       "50001 carries the game's messages"},
      {"keep-alives only beside keep-alives", Locked::KeepAlives, kLockSilenceMs, false, false, kGame, nullptr},
      {"the locked port keeps fighting", Locked::Damage, kLockSilenceMs, false, true, kGame, nullptr},
      {"it fights again before the other is taken", Locked::Silent, kLockSilenceMs, true, false, kGame, nullptr},
      {"bytes that are no frames after a hole", Locked::NoFrames, kLockSilenceMs, false, false, kMoved,
       "Combat port lock moved from 7777 to 7778: 7777 yielded no game frame for 16 s while connection 7778 -> "
       "50001 carries the game's frames"},
  };
  for (const auto& c : cases) {
    DecodingRig rig;
    for (int i = 0; i < 12; ++i) {
      rig.now += 100;
      rig.send(kGame, kClient, qxtest::message(0x3600, qxtest::repeat(0x00, 8)));
    }
    ASSERT_EQ(rig.detector->locked_port(), kGame) << c.name;
    rig.send(kGame, kClient, damage_of(700));
    const std::uint64_t proven = rig.detector->lock_word();
    EXPECT_FALSE(rig.doubted()) << c.name;

    if (c.locked == Locked::NoFrames) rig.next_seq[{kGame, kClient}] += 10;
    int damage_on_locked = 1;
    for (std::int64_t waited = 0; waited < c.for_ms; waited += 500) {
      if (waited % 1'000 == 0) {
        if (c.locked == Locked::KeepAlives) rig.send(kGame, kClient, qxtest::message(0x3600, qxtest::repeat(0x00, 8)));
        if (c.locked == Locked::NoFrames) rig.send(kGame, kClient, Bytes(8, 0x01));
        if (c.locked == Locked::Damage) {
          rig.send(kGame, kClient, damage_of(700));
          ++damage_on_locked;
        }
      }
      rig.wait(500);
      if (waited + 500 < kLockProofMs) {
        EXPECT_FALSE(rig.doubted()) << c.name << " " << waited;
      }
    }
    EXPECT_EQ(rig.doubted(), c.locked != Locked::Damage) << c.name;
    EXPECT_EQ(rig.detector->lock_word() & ~kLockDoubted, proven) << c.name << ": the lock itself stays";

    // The game's new connection: keep-alives, then (maybe) the fight.
    for (int i = 0; i < 12; ++i) {
      rig.now += 100;
      rig.send(kMoved, kClient + 1, qxtest::message(0x3600, qxtest::repeat(0x00, 8)));
      if (c.locked == Locked::Damage && i % 5 == 4) {
        rig.send(kGame, kClient, damage_of(700));
        ++damage_on_locked;
      }
      if (c.locked_yields_midway && i == 5) {
        rig.send(kGame, kClient, damage_of(700));
        ++damage_on_locked;
        EXPECT_FALSE(rig.doubted()) << c.name;
        EXPECT_EQ(rig.loop.connection_count(), 1u) << c.name << ": the other is forgotten";
      }
    }
    int damage_on_other = 0;
    for (int i = 0; c.other_fights && i < 3; ++i) {
      rig.now += 100;
      rig.send(kMoved, kClient + 1, damage_of(1'000));
      ++damage_on_other;
    }
    EXPECT_EQ(rig.detector->locked_port(), c.locked_at_end) << c.name;
    EXPECT_FALSE(rig.doubted() && c.locked_at_end == kMoved) << c.name;
    const bool moved = c.locked_at_end == kMoved;
    if (c.said) {
      EXPECT_EQ(rig.log.count_prefix(Level::Info, "Combat port lock moved"), 1u) << c.name;
      EXPECT_EQ(rig.log.count(Level::Info, c.said), 1u) << c.name;
    } else {
      EXPECT_EQ(rig.log.count_prefix(Level::Info, "Combat port lock moved"), 0u) << c.name;
    }
    for (int i = 0; i < 3; ++i) {
      rig.now += 100;
      rig.send(kGame, kClient, damage_of(700));
      rig.send(kMoved, kClient + 1, damage_of(1'000));
    }
    // The connection that took the lock counts from its first bytes; the other not after it.
    EXPECT_EQ(rig.total_damage(), moved ? 700 * damage_on_locked + 1'000 * (damage_on_other + 3)
                                        : 700 * (damage_on_locked + 3))
        << c.name;
    EXPECT_EQ(rig.loop.connection_count(), 1u) << c.name;
  }
}

// One end of a connection in the forged cases: an address and a port.
struct End {
  const char* ip;
  std::uint16_t port;
};
constexpr End kServer{"10.0.0.1", kGame}, kPlayer{"10.0.0.2", kClient}, kForger{"10.9.9.9", kGame};

CapturedPacket between(End from, End to, Bytes payload, std::uint32_t seq, std::uint32_t ack = 0) {
  CapturedPacket p = packet(from.port, to.port, std::move(payload));
  p.src_ip = from.ip;
  p.dst_ip = to.ip;
  p.seq = seq;
  p.ack = ack;
  return p;
}

// A fight on the locked connection, each damage message cut in two segments; in
// the middle of one the forgery comes. Anyone can send segments with the game's
// ports: only its own peers, near its own place in the stream, may touch it.
TEST(CaptureDispatch, ForgedSegmentsLeaveTheLockedStreamAsItWas) {
  constexpr std::uint32_t kServerSeq = 1'000'000, kClientSeq = 7'000;
  struct Forgery {
    const char* name;
    // Segments to send, given where the server's stream and the client's stand.
    std::function<std::vector<CapturedPacket>(std::uint32_t server_next, std::uint32_t client_next)> make;
    // The client acknowledges what it has after each message; without, the forged
    // byte is only as far off as it is (acknowledgements otherwise tell it apart).
    bool client_acknowledges = true;
  };
  auto rst = [](End from, End to, std::uint32_t seq) {
    CapturedPacket p = between(from, to, {}, seq);
    p.closes = true;
    return p;
  };
  const Forgery forgeries[] = {
      {"nothing (the genuine fight)", [](std::uint32_t, std::uint32_t) { return std::vector<CapturedPacket>{}; }},
      {"an RST from the server far off",
       [&](std::uint32_t s, std::uint32_t) { return std::vector{rst(kServer, kPlayer, s + 5'000'000)}; }},
      {"an RST from the client far off",
       [&](std::uint32_t, std::uint32_t c) { return std::vector{rst(kPlayer, kServer, c + 3'000'000)}; }},
      {"an RST from another address at the stream's place",
       [&](std::uint32_t s, std::uint32_t) { return std::vector{rst(kForger, kPlayer, s)}; }},
      {"one byte 1 MB ahead",
       [](std::uint32_t s, std::uint32_t) { return std::vector{between(kServer, kPlayer, {0x42}, s + 1'000'000)}; }},
      {"one byte 1 MB ahead, the client acknowledging nothing",
       [](std::uint32_t s, std::uint32_t) { return std::vector{between(kServer, kPlayer, {0x42}, s + 1'000'000)}; },
       false},
      {"one byte 1 MB ahead, acknowledged from another address",
       [](std::uint32_t s, std::uint32_t c) {
         return std::vector{between(kServer, kPlayer, {0x42}, s + 1'000'000),
                            between({"10.9.9.8", kClient}, kServer, {0x01}, c, s + 1'000'001)};
       }},
      {"one byte 1 MB ahead, acknowledged from the client's address",
       [](std::uint32_t s, std::uint32_t c) {
         return std::vector{between(kServer, kPlayer, {0x42}, s + 1'000'000),
                            between(kPlayer, kServer, {0x01}, c, s + 1'000'001)};
       }},
      {"5,000 copies of a damage message from another address on the game's ports",
       [](std::uint32_t s, std::uint32_t) {
         std::vector<CapturedPacket> copies;
         const Bytes copy = damage_of(9'999);
         for (std::uint32_t i = 0; i < 5'000; ++i)
           copies.push_back(between(kForger, kPlayer, copy, s + i * static_cast<std::uint32_t>(copy.size())));
         return copies;
       }},
      {"a forged connection with a fight of its own",
       [](std::uint32_t, std::uint32_t) {
         std::vector<CapturedPacket> forged;
         std::uint32_t seq = 77;
         for (int i = 0; i < 20; ++i) {
           const Bytes payload = i < 12 ? kMarker : damage_of(9'999);
           forged.push_back(between({"10.9.9.9", 8888}, {"10.0.0.2", 50001}, payload, seq));
           seq += static_cast<std::uint32_t>(payload.size());
         }
         return forged;
       }},
  };
  for (const Forgery& forgery : forgeries) {
    DecodingRig rig;
    std::uint32_t server = kServerSeq, client = kClientSeq;
    auto send = [&](CapturedPacket p) {
      p.timestamp_ms = static_cast<std::uint64_t>(rig.now);
      ClockOverrideGuard guard(rig.now);
      rig.loop.handle(p);
    };
    auto from_server = [&](const Bytes& payload) {
      send(between(kServer, kPlayer, payload, server));
      server += static_cast<std::uint32_t>(payload.size());
    };
    for (int i = 0; i < 12; ++i) {
      rig.now += 100;
      from_server(kMarker);
    }
    ASSERT_EQ(rig.detector->locked_port(), kGame) << forgery.name;
    std::int64_t dealt = 0;
    for (int i = 0; i < 10; ++i) {
      const Bytes message = damage_of(1'000 + static_cast<std::uint32_t>(i));
      dealt += 1'000 + i;
      const std::size_t cut = message.size() / 2;
      rig.now += 100;
      from_server(Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut)));
      if (i == 5)
        for (CapturedPacket& p : forgery.make(server, client)) send(std::move(p));
      rig.now += 100;
      from_server(Bytes(message.begin() + static_cast<std::ptrdiff_t>(cut), message.end()));
      if (forgery.client_acknowledges) {
        send(between(kPlayer, kServer, {0x01}, client, server));
        client += 1;
      }
      rig.wait(StreamSequence::kHoleWaitMs + 1);
    }
    rig.wait(kLockProofMs);
    EXPECT_EQ(rig.total_damage(), dealt) << forgery.name;
    EXPECT_EQ(rig.detector->locked_port(), kGame) << forgery.name;
    EXPECT_EQ(rig.log.count_prefix(Level::Info, "Combat port lock moved"), 0u) << forgery.name;
    EXPECT_EQ(rig.log.count_prefix(Level::Info, "Combat port lock on"), 0u) << forgery.name << ": nor released";
  }
}

// Each sender's segments numbered on from its own start, at the rig's time.
struct Senders {
  std::map<std::pair<std::string, std::uint16_t>, std::uint32_t> next;
  void send(DecodingRig& rig, End from, End to, const Bytes& payload) {
    std::uint32_t& seq = next.try_emplace({from.ip, from.port}, 1'000u * from.port).first->second;
    CapturedPacket p = between(from, to, payload, seq);
    seq += static_cast<std::uint32_t>(payload.size());
    p.timestamp_ms = static_cast<std::uint64_t>(rig.now);
    ClockOverrideGuard guard(rig.now);
    rig.loop.handle(p);
  }
};

// A zone change with the old connection left open: the client opens a new one,
// and the kernel filter would keep its first seconds out until the old one falls
// in doubt. The client's SYN makes it watched: let in and kept from its first
// segment, decoded whole when it takes the lock. Only the locked client's own
// connections are watched, and only while they may be the game's.
TEST(CaptureDispatch, AConnectionTheClientOpensBesideTheLockIsKeptFromItsFirstSegment) {
  constexpr End kNewServer{"10.0.0.3", 7778}, kNewPlayer{"10.0.0.2", 50001};
  enum class Sends { Fight, NoMarker, Tls };
  struct Case {
    const char* name;
    End opener;          // who sends the SYN to the new server
    Sends sends;         // what goes over the new connection
    bool old_fights;     // the locked connection goes on with damage meanwhile
    bool watched;        // the lock word says so right after the SYN
    std::uint16_t locked_at_end;
  } cases[] = {
      {"the game moves to it, the old one sends keep-alives", kNewPlayer, Sends::Fight, false, true, 7778},
      {"another address opens it", {"10.0.0.9", 50001}, Sends::Fight, false, false, 7778},
      {"its server sends no marker", kNewPlayer, Sends::NoMarker, false, true, kGame},
      {"it carries TLS", kNewPlayer, Sends::Tls, false, true, kGame},
      {"the old one keeps fighting", kNewPlayer, Sends::Fight, true, true, kGame},
  };
  for (const Case& c : cases) {
    DecodingRig rig;
    Senders senders;
    auto send = [&](End from, End to, const Bytes& payload) { senders.send(rig, from, to, payload); };
    for (int i = 0; i < 12; ++i) {
      rig.now += 100;
      send(kServer, kPlayer, kMarker);
    }
    ASSERT_EQ(rig.detector->locked_port(), kGame) << c.name;
    send(kServer, kPlayer, damage_of(700));
    std::int64_t dealt_old = 700, dealt_new = 0;

    rig.loop.handle(between(c.opener, kNewServer, {}, 1'000u * c.opener.port - 1));  // its SYN
    EXPECT_EQ(rig.loop.watched_count(), c.watched ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.doubted(), c.watched) << c.name << ": capture lets it in as in doubt";

    const End client = c.opener;
    if (c.sends == Sends::Tls) send(client, kNewServer, qxtest::cat({Bytes{0x16, 0x03, 0x01, 0x00, 0x40}, Bytes(64, 1)}));
    for (int i = 0; i < 40; ++i) {
      rig.now += 100;
      const bool damage = i >= 12 && i % 2 == 0;
      if (c.sends == Sends::NoMarker) {
        send(kNewServer, client, Bytes(24, 0x01));
      } else {
        send(kNewServer, client, damage ? damage_of(1'000) : kMarker);
        if (damage) dealt_new += 1'000;
      }
      if (c.old_fights && i % 5 == 0) {
        send(kServer, kPlayer, damage_of(700));
        dealt_old += 700;
        send({"10.0.0.5", 7779}, {"10.0.0.2", 50009}, kMarker);  // a connection opened before the lock
      } else if (i % 10 == 0) {
        send(kServer, kPlayer, kMarker);
      }
    }
    EXPECT_EQ(rig.detector->locked_port(), c.locked_at_end) << c.name;
    if (c.old_fights) {
      EXPECT_EQ(rig.loop.connection_count(), 2u) << c.name << ": the watched one is the only candidate";
    }
    if (c.locked_at_end == 7778 && c.watched) {
      EXPECT_EQ(rig.total_damage(), dealt_old + dealt_new) << c.name << ": the new connection from its first bytes";
    } else if (c.locked_at_end == 7778) {
      EXPECT_LT(rig.total_damage(), dealt_old + dealt_new) << c.name << ": not kept before the doubt";
    } else {
      EXPECT_EQ(rig.total_damage(), dealt_old) << c.name;
    }
    // Whatever came of it, nothing stays watched for long, nor kept.
    for (int i = 0; i < kWatchMs / 500; ++i) {
      if (c.old_fights) send(kServer, kPlayer, damage_of(700));
      rig.wait(500);
    }
    EXPECT_EQ(rig.loop.watched_count(), 0u) << c.name;
    if (c.old_fights || c.sends == Sends::Tls) {
      EXPECT_EQ(rig.loop.connection_count(), 1u) << c.name;
      EXPECT_EQ(rig.loop.kept_bytes(), 0u) << c.name;
    }
  }
}

// The locked connection yields messages again while a connection is watched: the
// loop's doubt goes, but capture must go on letting the watched one in.
TEST(CaptureDispatch, AWatchOutlastsTheDoubtItBeganIn) {
  DecodingRig rig;
  Senders senders;
  auto from_server = [&](const Bytes& payload) { senders.send(rig, kServer, kPlayer, payload); };
  for (int i = 0; i < 12; ++i) {
    rig.now += 100;
    from_server(kMarker);
  }
  from_server(damage_of(700));
  rig.wait(kLockProofMs);
  ASSERT_TRUE(rig.doubted());
  rig.loop.handle(between({"10.0.0.2", 50001}, {"10.0.0.3", 7778}, {}, 41));  // its SYN
  ASSERT_EQ(rig.loop.watched_count(), 1u);
  rig.now += 100;
  from_server(damage_of(700));
  EXPECT_EQ(rig.loop.watched_count(), 1u);
  EXPECT_TRUE(rig.doubted()) << "the word still lets the watched connection in";
}

// Before the lock: flows whose payloads hold the marker bytes but are no game
// frames must not lock, a few hundred segments each; the game's own does.
TEST(CaptureDispatch, OnlyTheGamesFramesTakeTheLock) {
  std::mt19937 rng(55);
  auto random_block = [&] {
    Bytes block(150);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    const Bytes marker{0x06, 0x00, 0x36};
    std::copy(marker.begin(), marker.end(), block.begin() + 40);
    return block;
  };
  const Bytes repeated = random_block();
  struct Flow {
    const char* name;
    std::function<Bytes(int)> segment;
    bool locks;
  } flows[] = {
      {"fresh random bytes holding markers", [&](int) { return random_block(); }, false},
      {"one block of them again and again", [&](int) { return repeated; }, false},
      {"random bytes whose marker ends them, a frame by chance",
       [&](int) {
         Bytes b = random_block();
         b.insert(b.end(), {0x06, 0x00, 0x36});
         return b;
       },
       false},
      {"the game's keep-alives and messages",
       [&](int i) { return i % 3 == 0 ? kMarker : qxtest::cat({kFrame, kMarker}); }, true},
  };
  for (const Flow& flow : flows) {
    Rig rig;
    for (int i = 0; i < 300 && !rig.detector->locked_port(); ++i) {
      rig.now += 1;
      rig.send(packet(kGame, kClient, flow.segment(i)));
    }
    EXPECT_EQ(rig.detector->locked_port().has_value(), flow.locks) << flow.name;
  }
}

// A candidate not confirmed yet loses a segment inside a frame: before any lock,
// or kept beside a lock in doubt. What came after the hole is neither read as the
// rest of the frame it cut (the stream restarts) nor chained onto the frames
// before it by the test for the game's frames; the damage of the whole messages is
// exact once the candidate holds the lock.
TEST(CaptureDispatch, AHoleBeforeAConnectionIsConfirmedIsNoPartOfItsFrames) {
  constexpr std::uint16_t kCandidate = 7778, kItsClient = kClient + 1;
  enum class Sends {
    // a keep-alive, half a damage message, the hole, whole damage messages
    FightWithAHole,
    // a keep-alive, a damage message and half a keep-alive, the hole, the rest of
    // that keep-alive, then random bytes holding markers: frames chain only across it
    FramesOnlyAcrossTheHole,
  };
  struct Case {
    const char* name;
    bool beside_lock;  // a lock on kGame that has fallen in doubt, else none
    Sends sends;
  } cases[] = {
      {"before the lock, a fight", false, Sends::FightWithAHole},
      {"before the lock, frames only across the hole", false, Sends::FramesOnlyAcrossTheHole},
      {"beside a lock in doubt, a fight", true, Sends::FightWithAHole},
      {"beside a lock in doubt, frames only across the hole", true, Sends::FramesOnlyAcrossTheHole},
  };
  const Bytes keep_alive = testlive::marker_frame();
  const std::ptrdiff_t half = static_cast<std::ptrdiff_t>(keep_alive.size() / 2);
  for (const Case& c : cases) {
    DecodingRig rig;
    std::int64_t dealt = 0;
    if (c.beside_lock) {
      for (int i = 0; i < 12; ++i) {
        rig.now += 100;
        rig.send(kGame, kClient, keep_alive);
      }
      rig.send(kGame, kClient, damage_of(700));
      dealt += 700;
      rig.wait(kLockProofMs);
      ASSERT_TRUE(rig.doubted()) << c.name;
    }
    auto send = [&](const Bytes& payload) {
      rig.now += 50;
      rig.send(kCandidate, kItsClient, payload);
    };
    auto lose = [&](std::size_t bytes) { rig.next_seq[{kCandidate, kItsClient}] += static_cast<std::uint32_t>(bytes); };
    auto hole_passes = [&] { rig.wait(StreamSequence::kHoleWaitMs + 1); };
    if (c.sends == Sends::FightWithAHole) {
      const Bytes cut = damage_of(1'000);
      const auto cut_at = static_cast<std::ptrdiff_t>(cut.size() / 2);
      send(keep_alive);
      send(Bytes(cut.begin(), cut.begin() + cut_at));
      lose(cut.size() - static_cast<std::size_t>(cut_at));
      send(damage_of(2'000));
      hole_passes();
      dealt += 2'000;
      for (int i = 0; i < 12; ++i) send(keep_alive);
      ASSERT_EQ(rig.detector->locked_port(), kCandidate) << c.name;
      send(damage_of(4'000));
      dealt += 4'000;
      EXPECT_EQ(rig.total_damage(), dealt) << c.name;
    } else {
      send(keep_alive);
      send(qxtest::cat({damage_of(1'000), Bytes(keep_alive.begin(), keep_alive.begin() + half)}));
      lose(5);
      send(Bytes(keep_alive.begin() + half, keep_alive.end()));
      hole_passes();
      std::mt19937 rng(59);
      for (int i = 0; i < 20; ++i) {
        Bytes noise(150);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        std::copy(keep_alive.begin(), keep_alive.begin() + 3, noise.begin() + 40);
        send(noise);
      }
      hole_passes();
      EXPECT_EQ(rig.detector->locked_port(), c.beside_lock ? std::optional(kGame) : std::nullopt) << c.name;
      EXPECT_EQ(rig.log.count_prefix(Level::Info, "Combat port lock moved"), 0u) << c.name;
    }
  }
}

// A candidate beside a lock in doubt keeps both ends' bytes; when it takes the
// lock, only what its server sent is decoded: what the client sent (here bytes
// that read as a damage message) never goes into the server's stream.
TEST(CaptureDispatch, ACandidateTakingTheLockDecodesOnlyWhatItsServerSent) {
  constexpr std::uint16_t kCandidate = 7778, kItsClient = kClient + 1;
  DecodingRig rig;
  for (int i = 0; i < 12; ++i) {
    rig.now += 100;
    rig.send(kGame, kClient, testlive::marker_frame());
  }
  rig.send(kGame, kClient, damage_of(700));
  rig.wait(kLockProofMs);
  ASSERT_TRUE(rig.doubted());
  rig.send(kCandidate, kItsClient, testlive::marker_frame());
  rig.send(kItsClient, kCandidate, damage_of(9'999));
  rig.send(kCandidate, kItsClient, damage_of(2'000));
  rig.send(kCandidate, kItsClient, testlive::marker_frame());
  rig.send(kCandidate, kItsClient, testlive::marker_frame());
  ASSERT_EQ(rig.detector->locked_port(), kCandidate);
  rig.send(kCandidate, kItsClient, damage_of(4'000));
  EXPECT_EQ(rig.total_damage(), 700 + 2'000 + 4'000);
  EXPECT_EQ(rig.loop.kept_bytes(), 0u);
}

CapturedPacket closing(std::uint16_t src, std::uint16_t dst, Bytes payload = {}) {
  CapturedPacket p = packet(src, dst, std::move(payload));
  p.closes = true;
  return p;
}

// A FIN or RST ends what is kept of its connection, once the bytes before it came:
// a FIN that passed the last data waits for it, a little while.
TEST(CaptureDispatch, AClosedConnectionIsForgottenOnceTheBytesBeforeItsCloseCame) {
  constexpr std::uint16_t kOther = 40000;
  struct Segment {
    std::uint32_t offset;
    Bytes payload;
    bool closes = false;
    bool from_client = false;
  };
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    bool kept;              // still kept after the segments, until the grace is over
    std::size_t fed_at_end;  // payloads its stream got by then
  } cases[] = {
      {"FIN after the data", {{0, {1, 2, 3, 4}}, {4, {}, true}}, false, 1},
      {"FIN with the last data", {{0, {1, 2, 3, 4}}, {4, {5, 6}, true}}, false, 2},
      {"RST from the client", {{0, {1, 2, 3, 4}}, {0, {}, true, true}}, false, 1},
      {"FIN before the last data", {{0, {1, 2, 3, 4}}, {6, {}, true}, {4, {5, 6}}}, false, 2},
      {"FIN before data that never comes", {{0, {1, 2, 3, 4}}, {6, {}, true}}, true, 1},
      {"FIN behind a segment held at a hole", {{0, {1, 2, 3, 4}}, {6, {7}}, {7, {}, true}}, true, 2},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.lock_on_game_port();
    rig.fed.fed.clear();
    for (const Segment& s : c.segments) {
      CapturedPacket p = s.from_client ? packet(kOther, kGame, s.payload) : packet(kGame, kOther, s.payload);
      p.closes = s.closes;
      p.seq = 5'000 + s.offset;
      rig.loop.handle(p);
    }
    EXPECT_EQ(rig.loop.has_connection({kGame, kOther}), c.kept) << c.name;
    rig.now += kCloseGraceMs + 1'000;  // closed connections are looked at with the silent ones, once a second
    rig.loop.idle();
    EXPECT_FALSE(rig.loop.has_connection({kGame, kOther})) << c.name;
    EXPECT_EQ(rig.fed.fed.size(), c.fed_at_end) << c.name;
    EXPECT_TRUE(rig.loop.has_connection({kGame, kClient})) << c.name;
  }
}

// The same ports after a close are a new connection: a fresh stream from its
// first bytes (no hole after the old one's end), tested for TLS afresh.
TEST(CaptureDispatch, TheSamePortsAfterACloseAreANewConnection) {
  Rig rig;
  rig.lock_on_game_port();
  const Bytes hello{0x16, 0x03, 0x01, 0x00, 0x10, 0x01};
  CapturedPacket tls = packet(kGame, 40001, hello);
  rig.loop.handle(tls);
  tls.payload.clear();
  tls.seq = static_cast<std::uint32_t>(hello.size());
  tls.closes = true;
  rig.loop.handle(tls);

  CapturedPacket p = from_server({1, 2, 3, 4});
  p.dst_port = 40000;
  p.seq = 1'000;
  rig.loop.handle(p);
  CapturedPacket fin = closing(kGame, 40000);
  fin.seq = 1'004;
  rig.loop.handle(fin);
  EXPECT_FALSE(rig.loop.has_connection({kGame, 40000}));
  const int streams = rig.fed.streams;
  rig.fed.fed.clear();
  p.payload = {9, 9};
  p.seq = 1'104;  // ahead of where the old one ended: a hole, were it the same stream
  rig.loop.handle(p);
  rig.loop.handle(packet(kGame, 40001, kMarker));
  ASSERT_EQ(rig.fed.fed.size(), 2u);
  EXPECT_EQ(rig.fed.fed[0], std::pair(streams + 1, Bytes{9, 9}));
  EXPECT_EQ(rig.fed.fed[1], std::pair(streams + 2, kMarker)) << "no longer left out as TLS";
  EXPECT_TRUE(rig.fed.restarts.empty());
}

// A zone change: the server closes the locked connection and the client connects
// to another port. The lock goes with the close, said once, and the new
// connection decodes from its first bytes and takes the lock; a close far from
// the stream's place is no close.
TEST(CaptureDispatch, AClosedLockedConnectionGivesTheLockUpAtOnce) {
  for (const bool at_its_place : {true, false}) {
    Rig rig;
    rig.lock_on_game_port();
    CapturedPacket fin = closing(kGame, kClient);
    fin.seq = rig.next_seq[{kGame, kClient}] + (at_its_place ? 0 : 3'000'000);
    rig.loop.handle(fin);
    EXPECT_EQ(rig.detector->locked_port().has_value(), !at_its_place) << at_its_place;
    EXPECT_EQ(rig.log.count(Level::Info, "Combat port lock on 7777 released: its connection closed"),
              at_its_place ? 1u : 0u);
    if (!at_its_place) continue;
    rig.fed.fed.clear();
    for (int i = 0; i < 12; ++i) rig.send(packet(7778, kClient + 1, i == 0 ? kMarker : kFrame));
    EXPECT_EQ(rig.fed.fed.size(), 12u) << "every byte of the new connection";
    for (int i = 0; i < 12; ++i) rig.send(packet(7778, kClient + 1, kMarker));
    EXPECT_EQ(rig.detector->locked_port(), 7778);
  }
}


// A candidate beside a lock in doubt keeps what both its ends send. However it
// comes to hold the lock (moved to it, or taken afresh once the locked connection
// closed), what its server sent meanwhile is decoded: whichever end has the lower
// port, and whether or not its client sent anything too.
TEST(CaptureDispatch, ACandidatesKeptServerBytesAreDecodedWhicheverEndHasTheLowerPort) {
  enum class Taken { Moved, AfreshAfterAClose };
  struct Case {
    const char* name;
    std::uint16_t server, client;
    bool client_sends;
    Taken taken;
  } cases[] = {
      {"server below, client silent, moved", 7778, 50001, false, Taken::Moved},
      {"server below, client sends, moved", 7778, 50001, true, Taken::Moved},
      {"server above, client silent, moved", 7778, 6001, false, Taken::Moved},
      {"server above, client sends, moved", 7778, 6001, true, Taken::Moved},
      {"server below, client silent, afresh", 7778, 50001, false, Taken::AfreshAfterAClose},
      {"server below, client sends, afresh", 7778, 50001, true, Taken::AfreshAfterAClose},
      {"server above, client silent, afresh", 7778, 6001, false, Taken::AfreshAfterAClose},
      {"server above, client sends, afresh", 7778, 6001, true, Taken::AfreshAfterAClose},
  };
  const Bytes keep_alive = testlive::marker_frame();
  for (const Case& c : cases) {
    DecodingRig rig;
    for (int i = 0; i < 12; ++i) {
      rig.now += 100;
      rig.send(kGame, kClient, keep_alive);
    }
    rig.send(kGame, kClient, damage_of(700));
    rig.wait(kLockProofMs);
    ASSERT_TRUE(rig.doubted()) << c.name;

    auto from_server = [&](const Bytes& payload) {
      rig.now += 50;
      rig.send(c.server, c.client, payload);
    };
    auto from_client = [&](const Bytes& payload) {
      if (!c.client_sends) return;
      rig.now += 50;
      rig.send(c.client, c.server, payload);
    };
    from_server(keep_alive);
    from_client(keep_alive);
    from_server(damage_of(2'000));
    from_client(keep_alive);
    EXPECT_EQ(rig.total_damage(), 700) << c.name << ": kept, not decoded yet";
    ASSERT_GT(rig.loop.kept_bytes(), 0u) << c.name;

    if (c.taken == Taken::AfreshAfterAClose) {
      CapturedPacket fin = closing(kGame, kClient);
      fin.seq = rig.next_seq[{kGame, kClient}];
      ClockOverrideGuard guard(rig.now);
      rig.loop.handle(fin);
      ASSERT_FALSE(rig.detector->locked_port()) << c.name;
    }
    for (int i = 0; i < 12 && rig.detector->locked_port() != c.server; ++i) from_server(keep_alive);
    ASSERT_EQ(rig.detector->locked_port(), c.server) << c.name;
    from_server(damage_of(4'000));
    EXPECT_EQ(rig.total_damage(), 700 + 2'000 + 4'000) << c.name;
    EXPECT_EQ(rig.loop.kept_bytes(), 0u) << c.name;
  }
}
// Each short connection once stayed until the cap or its silence pushed it out.
TEST(CaptureDispatch, TenThousandShortConnectionsLeaveNothingBehind) {
  for (const bool locked : {false, true}) {
    Rig rig;
    if (locked) rig.lock_on_game_port();
    const std::size_t game = locked ? 1 : 0;
    for (int i = 0; i < 10'000; ++i) {
      const auto port = static_cast<std::uint16_t>(10'000 + i);
      rig.send(packet(kGame, port, kMarker));
      rig.send(closing(port, kGame));
      ASSERT_EQ(rig.loop.connection_count(), game) << i << (locked ? " locked" : "");
    }
    EXPECT_EQ(rig.loop.remembered_connection_count(), 2 * game) << locked;  // the game's stream and its TLS test
  }
}

// Packets capture lost are said at the loop's next wake, locked or not, and only
// when there are more; what is left when the loop ends is said then.
TEST(CaptureDispatch, PacketsCaptureLostAreSaidInTheLog) {
  forget_capture_drops();
  Rig rig;
  rig.lock_on_game_port();
  note_capture_drops("lo", {4, 1});
  rig.now += kIdleCheck.count();
  rig.loop.idle();
  EXPECT_TRUE(rig.log.contains(Level::Warn,
                               "Capture on lo lost 5 packets (4 dropped by the kernel, 1 by a full capture queue, 5 in "
                               "all): the numbers of this fight may be low"));
  rig.now += kDropsBurstEndMs;
  rig.loop.idle();
  rig.now += 5'000;
  rig.loop.idle();
  EXPECT_EQ(rig.log.count_prefix(Level::Warn, "Capture on lo lost"), 1u);
  note_capture_drops("lo", {6, 1});
  rig.now += kIdleCheck.count();
  rig.loop.idle();
  EXPECT_EQ(rig.log.count_prefix(Level::Warn, "Capture on lo lost"), 2u);
  EXPECT_TRUE(rig.log.contains(Level::Warn,
                               "Capture on lo lost 2 packets (2 dropped by the kernel, 0 by a full capture queue, 7 in "
                               "all): the numbers of this fight may be low"));

  note_capture_drops("lo", {6, 4});  // in the same burst: kept for its end
  auto channel = PacketChannel::make(8);
  channel.sender = PacketSender();
  capture_dispatch_loop(CaptureDispatcher{rig.detector, rig.ping, rig.suspended, rig.windows,
                                          [&] { return std::make_unique<RecordingStream>(rig.fed, ++rig.fed.streams); },
                                          [](const CapturedPacket&) {}, [](const CapturedPacket&) {}, rig.clock},
                        std::move(channel.receiver));
  EXPECT_TRUE(rig.log.contains(Level::Warn,
                               "Capture on lo lost 3 packets (0 dropped by the kernel, 3 by a full capture queue, 10 in "
                               "all): the numbers of this fight may be low"));
  forget_capture_drops();
}

// With unrelated traffic dropped before the channel, the timers run on idle wake-ups.
TEST(CaptureDispatch, IdleWakeUpsReleaseALockAsRecordsWould) {
  Rig lost_window;
  lost_window.lock_on_game_port();
  lost_window.windows->windows.clear();
  lost_window.now += kWindowCheckWhileKnownMs;
  lost_window.loop.idle();
  EXPECT_FALSE(lost_window.detector->locked_port());
  EXPECT_EQ(lost_window.loop.connection_count(), 0u);

  Rig stalled;
  stalled.lock_on_game_port();
  stalled.detector->set_last_parsed_ms(1'000);
  stalled.now = 1'000 + kStallReleaseMs;
  stalled.loop.idle();
  EXPECT_FALSE(stalled.detector->locked_port());
  EXPECT_TRUE(stalled.log.contains(Level::Info, "No packets parsed for 120001ms, resetting lock"));

  Rig suspended;
  suspended.lock_on_game_port();
  suspended.windows->windows.clear();
  suspended.now += kWindowCheckWhileKnownMs;
  suspended.suspended->store(true);
  suspended.loop.idle();
  EXPECT_TRUE(suspended.detector->locked_port());
}

TEST(CaptureDispatch, PingRepliesKeepTheLockAlive) {
  Rig rig;
  rig.fed.consumes = false;
  rig.lock_on_game_port();
  EXPECT_EQ(rig.detector->last_parsed_ms(), 0);
  // A reply whose value read as ms since year one is 40 ms before its capture.
  Bytes reply{0x03, 0x36, 0x00, 0x00};
  const auto value = static_cast<std::uint64_t>(kStart + 62'135'596'800'000 - 40);
  for (int i = 0; i < 8; ++i) reply.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  rig.now += 5;
  rig.send(from_server(reply));
  EXPECT_EQ(rig.ping->latest_ping(), 40);
  EXPECT_EQ(rig.detector->last_parsed_ms(), kStart + 5);
}

TEST(CaptureDispatch, AStalledLockIsReleasedAfterMoreThan120Seconds) {
  struct Case {
    std::int64_t since_parsed;
    bool released;
  } cases[] = {{120'000, false}, {120'001, true}};
  for (const auto& c : cases) {
    Rig rig;
    rig.lock_on_game_port();
    rig.detector->set_last_parsed_ms(1'000);
    rig.now = 1'000 + c.since_parsed;
    rig.send(packet(9000, 9001, kPlain));
    EXPECT_EQ(!rig.detector->locked_port().has_value(), c.released) << c.since_parsed;
    EXPECT_EQ(rig.log.contains(Level::Info, fmt::format("No packets parsed for {}ms, resetting lock", c.since_parsed)),
              c.released);
    EXPECT_EQ(rig.loop.connection_count(), c.released ? 0u : 1u);
  }
}

TEST(CaptureDispatch, LosingAKnownWindowReleasesTheLock) {
  Rig rig;
  rig.lock_on_game_port();
  rig.windows->windows.clear();
  rig.now += kWindowCheckWhileKnownMs;
  rig.send(from_server());
  EXPECT_FALSE(rig.detector->locked_port());
  EXPECT_TRUE(rig.log.contains(Level::Info, "Combat port lock cleared"));
  EXPECT_EQ(rig.loop.connection_count(), 0u);
}

TEST(CaptureDispatch, ATlsConnectionIsLeftOutForGood) {
  Rig rig;
  rig.lock_on_game_port();
  const Bytes hello{0x16, 0x03, 0x01, 0x00, 0x10, 0x01};
  rig.fed.fed.clear();
  rig.send(packet(kGame, 40001, hello));
  rig.send(packet(kGame, 40001, kMarker));
  EXPECT_TRUE(rig.fed.fed.empty());
  EXPECT_EQ(rig.log.count(Level::Info, "Connection 7777 -> 40001 carries TLS: not the game, left out"), 1u);
  // Still left out after the lock is forgotten and learnt anew.
  rig.detector->reset();
  rig.send(packet(40001, kGame, kMarker));
  EXPECT_TRUE(rig.fed.fed.empty());
}

// Capture sees a retransmitted segment again, segments out of order and misses a
// dropped one: the stream gets each byte once and in order, and restarts after a
// hole that stays open; the raw log and the evidence keep what the stream got.
TEST(CaptureDispatch, EachByteReachesTheStreamOnceInOrderAndAHoleRestartsIt) {
  Rig rig;
  rig.lock_on_game_port();
  rig.fed.fed.clear();
  rig.logged_packets.clear();
  const std::uint32_t start = rig.next_seq[{kGame, kClient}];
  auto segment = [&](std::uint32_t offset, Bytes payload, std::int64_t after_ms = 0) {
    CapturedPacket p = from_server(std::move(payload));
    p.seq = start + offset;
    p.timestamp_ms = static_cast<std::uint64_t>(kStart + after_ms);
    rig.loop.handle(p);
  };
  segment(0, {1, 2, 3, 4});
  segment(0, {1, 2, 3, 4});  // the same segment again
  segment(2, {3, 4, 5, 6});  // two bytes again, two new
  segment(8, {9, 10});       // early
  segment(6, {7, 8});        // the bytes before it
  segment(13, {14});         // 11 to 13 never come
  segment(14, {15}, StreamSequence::kHoleWaitMs + 1);

  const std::vector<Bytes> want{{1, 2, 3, 4}, {5, 6}, {7, 8}, {9, 10}, {14}, {15}};
  std::vector<Bytes> fed, logged;
  for (const auto& [stream, payload] : rig.fed.fed) fed.push_back(payload);
  for (const auto& p : rig.logged_packets) logged.push_back(p.payload);
  EXPECT_EQ(fed, want);
  EXPECT_EQ(logged, want);
  EXPECT_EQ(rig.evidence - 12, 6);
  ASSERT_EQ(rig.logged_packets.size(), 6u);
  EXPECT_EQ(rig.logged_packets[1].seq, start + 4);  // the new bytes' own place
  EXPECT_EQ(rig.logged_packets[3].seq, start + 8);
  EXPECT_EQ(rig.fed.restarts, std::vector<std::size_t>{4});  // before the bytes after the hole
}

// The last segments before a quiet spell wait behind a hole only for its time:
// the loop's idle wake passes them on, each logged at its own capture time; with
// the client's acknowledgements seen, once the client has the bytes in the hole.
TEST(CaptureDispatch, SegmentsHeldBehindAHoleGoOnAtTheIdleWake) {
  for (const bool acknowledged : {false, true}) {
    Rig rig;
    rig.lock_on_game_port();
    rig.fed.fed.clear();
    rig.logged_packets.clear();
    const std::uint32_t start = rig.next_seq[{kGame, kClient}];
    auto segment = [&](std::uint32_t offset, Bytes payload, std::int64_t at_ms) {
      CapturedPacket p = from_server(std::move(payload));
      p.seq = start + offset;
      p.timestamp_ms = static_cast<std::uint64_t>(at_ms);
      rig.loop.handle(p);
    };
    segment(0, {1, 2}, kStart + 10);
    segment(4, {5, 6}, kStart + 20);  // 3 and 4 never come
    segment(6, {7}, kStart + 30);
    if (acknowledged) {
      CapturedPacket ack = packet(kClient, kGame, {0x01});
      ack.ack = start + 2;  // the client has no more than capture had
      rig.loop.handle(ack);
    }
    EXPECT_EQ(rig.fed.fed.size(), 1u);
    rig.now = kStart + 20 + StreamSequence::kHoleWaitMs + 1;
    EXPECT_EQ(rig.loop.next_due_ms(), acknowledged ? std::nullopt : std::optional(rig.now));
    rig.loop.idle();
    if (acknowledged) {
      EXPECT_EQ(rig.fed.fed.size(), 1u) << "the hole is not known to be one yet";
      CapturedPacket ack = packet(kClient, kGame, {0x01});
      ack.ack = start + 7;
      rig.loop.handle(ack);
    }
    ASSERT_EQ(rig.fed.fed.size(), 3u) << acknowledged;
    EXPECT_EQ(rig.fed.fed[1].second, (Bytes{5, 6}));
    EXPECT_EQ(rig.fed.restarts, std::vector<std::size_t>{1});
    ASSERT_EQ(rig.logged_packets.size(), 3u);
    EXPECT_EQ(rig.logged_packets[1].timestamp_ms, kStart + 20);
    EXPECT_EQ(rig.logged_packets[2].timestamp_ms, kStart + 30);
    EXPECT_EQ(rig.logged_packets[2].src_port, kGame);
    EXPECT_EQ(rig.logged_packets[2].seq, start + 6);
    EXPECT_FALSE(rig.loop.next_due_ms());
  }
}

// Before the lock both directions feed the connection's one stream; each numbers
// its bytes on its own, so neither looks like a hole in the other.
TEST(CaptureDispatch, EachDirectionKeepsItsOwnSequence) {
  Rig rig;
  rig.next_seq[{kClient, kGame}] = 3'000'000'000;
  for (int i = 0; i < 4; ++i) {
    rig.send(from_server());
    rig.send(packet(kClient, kGame, kMarker));
  }
  EXPECT_EQ(rig.fed.fed.size(), 8u);
  EXPECT_TRUE(rig.fed.restarts.empty());
}

TEST(CaptureDispatch, TheLoopEndsWhenEverySenderIsGone) {
  Rig rig;
  auto channel = PacketChannel::make(8);
  FedLog fed;
  CaptureDispatcher d;
  d.port_detector = rig.detector;
  d.ping_tracker = rig.ping;
  d.windows = rig.windows;
  d.make_stream = [&] { return std::make_unique<RecordingStream>(fed, ++fed.streams); };
  d.push_client_packet = [](const CapturedPacket&) {};
  std::thread loop = start_capture_dispatch_thread(std::move(d), std::move(channel.receiver));
  CapturedPacket next = from_server();
  channel.sender.try_send(from_server());
  next.seq = static_cast<std::uint32_t>(kMarker.size());
  channel.sender.try_send(std::move(next));
  channel.sender = PacketSender();
  loop.join();
  EXPECT_EQ(fed.fed.size(), 2u);
  EXPECT_EQ(fed.streams, 1);
}

// At exit a capture thread on a quiet device may still wait for a packet with its
// sender; the loop ends on the switch all the same (within its idle wake-up).
TEST(CaptureDispatch, TheLoopEndsOnceCaptureIsSwitchedOffThoughASenderRemains) {
  Rig rig;
  auto channel = PacketChannel::make(8);
  auto running = std::make_shared<std::atomic<bool>>(true);
  CaptureDispatcher d;
  d.port_detector = rig.detector;
  d.ping_tracker = rig.ping;
  d.windows = rig.windows;
  d.make_stream = [&] { return std::make_unique<RecordingStream>(rig.fed, ++rig.fed.streams); };
  d.push_client_packet = [](const CapturedPacket&) {};
  d.capture_running = running;
  std::atomic<bool> ended{false};
  std::thread loop([&, receiver = std::move(channel.receiver)]() mutable {
    capture_dispatch_loop(std::move(d), std::move(receiver));
    ended = true;
  });
  channel.sender.try_send(from_server());
  running->store(false);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ended) << "the loop still runs 10 s after capture was switched off";
  channel.sender = PacketSender();  // ends it if the switch did not
  loop.join();
}

}  // namespace
