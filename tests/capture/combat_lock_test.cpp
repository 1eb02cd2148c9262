// The lock's rules on their own: a connection takes the lock with the game's
// messages or a burst of markers, its bytes confirmed as the game's frames; the
// lock belongs to its connection and the same client's others to that server; a
// locked connection that yields only keep-alives (or nothing) falls in doubt and
// gives the lock to a candidate that carries the fight; a close or a stall gives
// it up; a connection the locked client opens is watched for a while.
#include "pipeline/combat_lock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/logger.hpp"
#include "support/stream_builder.hpp"

namespace {

using namespace quorrix;
using logging::Level;
using Bytes = std::vector<std::uint8_t>;
using Outcome = CombatLock::Outcome;

constexpr std::int64_t kStart = 1'700'000'000'000;

struct End {
  const char* ip;
  std::uint16_t port;
};
constexpr End kServer{"10.0.0.1", 7777}, kPlayer{"10.0.0.2", 50000};
constexpr End kMovedServer{"10.0.0.3", 7778}, kPlayerAgain{"10.0.0.2", 50001};

CapturedPacket segment(End from, End to) {
  CapturedPacket p;
  p.src_ip = from.ip;
  p.dst_ip = to.ip;
  p.src_port = from.port;
  p.dst_port = to.port;
  p.device = "Adapter for loopback traffic capture";  // locks without the non-loopback wait
  return p;
}
ConnectionKey key_of(End a, End b) { return ConnectionKey::of(segment(a, b)); }

const Bytes kKeepAlive = qxtest::message(0x3600, qxtest::repeat(0x00, 8));
FrameProbe probe_of(const Bytes& bytes) {
  FrameProbe probe;
  probe.add(bytes, false);
  return probe;
}
// What a candidate's sender has shown: bytes that are no frames, keep-alive
// frames only, or frames that carry one of the game's messages.
const FrameProbe kNoFrames = probe_of(qxtest::cat({qxtest::repeat(0x5A, 40), {0x06, 0x00, 0x36}, qxtest::repeat(0xA5, 40)}));
const FrameProbe kKeepAlives = probe_of(qxtest::cat({kKeepAlive, kKeepAlive, kKeepAlive}));
const FrameProbe kFight =
    probe_of(qxtest::cat({kKeepAlive, qxtest::damage_message({qxtest::hit(1000, 2000, 11'010'000, 700)}), kKeepAlive}));

struct Rig {
  std::int64_t now = kStart;
  MsClock clock = [this] { return now; };
  std::shared_ptr<CombatPortDetector> detector = std::make_shared<CombatPortDetector>(clock);
  std::shared_ptr<PingTracker> ping = std::make_shared<PingTracker>(PingClock{}, clock);
  CombatLock lock{detector, ping};
  logging::LogCapture log;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint64_t> seen;  // messages looked at, per connection

  // The server's segment, which carries a marker as the loop sees it before the lock.
  Outcome ask(End server, End client, const FrameProbe& probe) {
    const CapturedPacket p = segment(server, client);
    const ConnectionKey key = key_of(server, client);
    detector->observe(p.src_port, key.lo, key.hi, p.device);
    return lock.consider(p, key, probe, now);
  }
  // `markers` marker payloads at once, then the segment that asks.
  Outcome offer(End server, End client, const FrameProbe& probe, int markers = 0) {
    for (int i = 0; i < markers; ++i) lock.count_marker(key_of(server, client), now);
    return ask(server, client, probe);
  }
  void lock_on(End server, End client) {
    ASSERT_EQ(offer(server, client, kFight), Outcome::Taken);
    lock.follow_proof(now);
  }
  // The connection's stream read frames; `messages` of the game's in all so far.
  bool fed(End server, End client, std::uint64_t messages) {
    const ConnectionKey key = key_of(server, client);
    return lock.note_fed(key, true, messages, seen[{key.lo, key.hi}], now);
  }
  bool pass(std::int64_t ms) {
    now += ms;
    return lock.follow_proof(now);
  }
  bool word_doubted() const { return (detector->lock_word() & kLockDoubted) != 0; }
  // A ping request of the client on the locked port, waiting for its reply.
  void ping_asked() {
    CapturedPacket request = segment(kPlayer, kServer);
    request.payload = {0x05, 0x23, 0x0C, 0x0F};
    ping->observe(request, kServer.port);
    ASSERT_EQ(ping->pending_request_count(), 1u);
  }
};

TEST(CombatLock, AConnectionTakesTheLockWithTheGamesMessagesOrABurstOfMarkersInItsFrames) {
  struct Case {
    const char* name;
    int markers;                // 100 ms apart
    std::int64_t last_gap_ms;   // before one more marker, when not 0
    const FrameProbe& probe;
    Outcome outcome;
  } cases[] = {
      {"the game's messages in its frames", 0, 0, kFight, Outcome::Taken},
      {"twelve markers in keep-alive frames", 12, 0, kKeepAlives, Outcome::Taken},
      {"eleven markers", 11, 0, kKeepAlives, Outcome::None},
      {"the twelfth marker 3,000 ms after the eleventh", 11, kMarkerBurstGapMs, kKeepAlives, Outcome::Taken},
      {"the twelfth marker 3,001 ms after the eleventh", 11, kMarkerBurstGapMs + 1, kKeepAlives, Outcome::None},
      {"twelve markers in bytes that are no frames", 12, 0, kNoFrames, Outcome::NoFrames},
      {"keep-alive frames without a burst", 3, 0, kKeepAlives, Outcome::None},
  };
  for (const Case& c : cases) {
    Rig rig;
    const ConnectionKey key = key_of(kServer, kPlayer);
    for (int i = 0; i < c.markers; ++i) {
      rig.now += 100;
      rig.lock.count_marker(key, rig.now);
    }
    if (c.last_gap_ms != 0) {
      rig.now += c.last_gap_ms;
      rig.lock.count_marker(key, rig.now);
    }
    EXPECT_EQ(rig.ask(kServer, kPlayer, c.probe), c.outcome) << c.name;
    const bool taken = c.outcome == Outcome::Taken;
    EXPECT_EQ(rig.detector->locked_port(), taken ? std::optional<std::uint16_t>(7777) : std::nullopt) << c.name;
    EXPECT_EQ(rig.lock.connection(), taken ? std::optional(key) : std::nullopt) << c.name;
    EXPECT_EQ(rig.lock.holds(key), taken) << c.name;
    EXPECT_EQ(rig.lock.remembered(), taken ? 0u : 1u) << c.name << ": a lock taken counts no bursts on";
  }
}

TEST(CombatLock, TheLockIsItsConnectionsAndTheSameClientsOthersToThatServer) {
  struct Case {
    const char* name;
    End server, client;
    bool held;
  } cases[] = {
      {"the locked connection", kServer, kPlayer, true},
      {"the same client from another port", kServer, kPlayerAgain, true},
      {"another address to the server's port", kServer, {"10.0.0.9", 50000}, false},
      {"the server's port at another address", {"10.0.0.9", 7777}, kPlayer, false},
      {"the same server address, another port", {"10.0.0.1", 7778}, kPlayer, false},
  };
  Rig rig;
  EXPECT_FALSE(rig.lock.holds(key_of(kServer, kPlayer))) << "no lock";
  rig.lock_on(kServer, kPlayer);
  for (const Case& c : cases) EXPECT_EQ(rig.lock.holds(key_of(c.server, c.client)), c.held) << c.name;

  // A lock taken outside the loop (the capture helper's word) is no connection's
  // until its server sends on one; a client's segment does not adopt it.
  rig.detector->take_lock_word(rig.detector->lock_word() + (1u << 16), std::nullopt);
  EXPECT_FALSE(rig.lock.holds(key_of(kServer, kPlayer)));
  rig.lock.adopt(segment(kPlayerAgain, kServer), key_of(kPlayerAgain, kServer));
  EXPECT_FALSE(rig.lock.holds(key_of(kServer, kPlayerAgain)));
  rig.lock.adopt(segment(kServer, kPlayerAgain), key_of(kServer, kPlayerAgain));
  EXPECT_EQ(rig.lock.connection(), key_of(kServer, kPlayerAgain));
  rig.lock.adopt(segment(kServer, kPlayer), key_of(kServer, kPlayer));
  EXPECT_EQ(rig.lock.connection(), key_of(kServer, kPlayerAgain)) << "the first one keeps it";
}

// The locked connection 7777 yields as the case says, then a candidate asks. A
// lock that yields messages is not in doubt and keeps the lock; one with
// keep-alives only for 2 s gives it to the game's messages, one silent for 15 s
// to keep-alive frames too.
TEST(CombatLock, ALockInDoubtMovesToTheCandidateThatCarriesTheGame) {
  enum class Yields { Messages, KeepAlives, Nothing };
  struct Case {
    const char* name;
    Yields yields;
    std::int64_t for_ms;
    End candidate;
    const FrameProbe& probe;
    int markers;
    bool doubted;
    Outcome outcome;
    const char* said;
  } cases[] = {
      {"messages throughout", Yields::Messages, kLockSilenceMs, kMovedServer, kFight, 0, false, Outcome::None,
       nullptr},
      {"keep-alives for 1.5 s", Yields::KeepAlives, 1'500, kMovedServer, kFight, 0, false, Outcome::None, nullptr},
      {"keep-alives for 2 s beside the game's messages", Yields::KeepAlives, kLockProofMs, kMovedServer, kFight, 0,
       true, Outcome::Moved,
       "Combat port lock moved from 7777 to 7778: 7777 yielded only keep-alives for 2 s while connection 7778 -> "
       "50001 carries the game's messages"},
      {"keep-alives for 15 s beside keep-alives", Yields::KeepAlives, kLockSilenceMs, kMovedServer, kKeepAlives, 12,
       true, Outcome::None, nullptr},
      {"silent for 14.5 s beside keep-alives", Yields::Nothing, kLockSilenceMs - 500, kMovedServer, kKeepAlives, 12,
       true, Outcome::None, nullptr},
      {"silent for 15 s beside keep-alives", Yields::Nothing, kLockSilenceMs, kMovedServer, kKeepAlives, 12, true,
       Outcome::Moved,
       "Combat port lock moved from 7777 to 7778: 7777 yielded no game frame for 15 s while connection 7778 -> "
       "50001 carries the game's frames"},
      {"silent for 15 s beside markers that are no frames", Yields::Nothing, kLockSilenceMs, kMovedServer, kNoFrames,
       12, true, Outcome::NoFrames, nullptr},
      {"keep-alives for 2 s, the same port at another server", Yields::KeepAlives, kLockProofMs,
       {"10.0.0.3", 7777}, kFight, 0, true, Outcome::Moved,
       "Combat port lock on 7777 moved to connection 7777 -> 50001: 7777 yielded only keep-alives for 2 s while "
       "connection 7777 -> 50001 carries the game's messages"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.lock_on(kServer, kPlayer);
    std::uint64_t messages = 1;
    rig.fed(kServer, kPlayer, messages);
    const std::uint64_t word = rig.detector->lock_word();
    for (std::int64_t waited = 0; waited < c.for_ms; waited += 500) {
      if (c.yields == Yields::Messages) rig.fed(kServer, kPlayer, ++messages);
      if (c.yields == Yields::KeepAlives) rig.fed(kServer, kPlayer, messages);
      rig.pass(500);
    }
    EXPECT_EQ(rig.lock.doubted(), c.doubted) << c.name;
    EXPECT_EQ(rig.word_doubted(), c.doubted) << c.name << ": capture lets candidates in";
    EXPECT_EQ(rig.lock.lets_in(key_of(c.candidate, kPlayerAgain)), c.doubted) << c.name;
    rig.ping_asked();
    EXPECT_EQ(rig.offer(c.candidate, kPlayerAgain, c.probe, c.markers), c.outcome) << c.name;
    const bool moved = c.outcome == Outcome::Moved;
    EXPECT_EQ(rig.detector->locked_port(), moved ? c.candidate.port : 7777) << c.name;
    EXPECT_EQ(rig.lock.holds(key_of(c.candidate, kPlayerAgain)), moved) << c.name;
    EXPECT_EQ(rig.lock.holds(key_of(kServer, kPlayer)), !moved) << c.name;
    EXPECT_EQ(rig.ping->pending_request_count(), moved ? 0u : 1u) << c.name << ": the old connection's ping goes";
    EXPECT_EQ(rig.log.count_prefix(Level::Info, "Combat port lock moved") +
                  rig.log.count_prefix(Level::Info, "Combat port lock on"),
              moved ? 1u : 0u)
        << c.name;
    if (c.said) {
      EXPECT_EQ(rig.log.count(Level::Info, c.said), 1u) << c.name;
    }
    if (moved) {
      EXPECT_FALSE(rig.lock.doubted()) << c.name << ": the new lock starts proven";
      EXPECT_FALSE(rig.word_doubted()) << c.name;
      EXPECT_EQ(rig.detector->last_parsed_ms(), rig.now) << c.name;
      EXPECT_EQ(rig.lock.remembered(), 0u) << c.name;
      if (c.candidate.port == 7777) {
        EXPECT_EQ(rig.detector->lock_word(), word) << c.name << ": the word stays";
      }
      rig.pass(kLockProofMs - 1);
      EXPECT_FALSE(rig.lock.doubted()) << c.name;
    } else {
      EXPECT_EQ(rig.detector->lock_word() & ~kLockDoubted, word) << c.name;
    }
  }
}

// A lock in doubt that yields the game's messages again is proven: the candidates
// beside it go, once; keep-alives or a connection beside it prove nothing.
TEST(CombatLock, ALockInDoubtThatYieldsMessagesAgainIsProven) {
  Rig rig;
  rig.lock_on(kServer, kPlayer);
  rig.fed(kServer, kPlayer, 1);
  EXPECT_FALSE(rig.pass(kLockProofMs));
  ASSERT_TRUE(rig.lock.doubted());
  rig.lock.count_marker(key_of(kMovedServer, kPlayerAgain), rig.now);
  EXPECT_FALSE(rig.fed(kServer, kPlayer, 1)) << "a keep-alive";
  EXPECT_FALSE(rig.fed({"10.0.0.9", 7777}, kPlayer, 5)) << "not the lock's";
  EXPECT_TRUE(rig.lock.doubted());
  EXPECT_TRUE(rig.fed(kServer, kPlayer, 2));
  EXPECT_FALSE(rig.lock.doubted());
  EXPECT_FALSE(rig.word_doubted());
  EXPECT_EQ(rig.lock.remembered(), 0u) << "the candidates' bursts go";
  EXPECT_FALSE(rig.fed(kServer, kPlayer, 3)) << "proven once";
  EXPECT_EQ(rig.log.count(Level::Debug, "Combat port 7777 yields the game's messages again"), 1u);
}

TEST(CombatLock, ACloseReleasesTheLockAtOnceAndAStallAfterMoreThan120Seconds) {
  Rig rig;
  EXPECT_FALSE(rig.lock.release("its connection closed")) << "none held";
  rig.lock_on(kServer, kPlayer);
  EXPECT_FALSE(rig.lock.lets_in(key_of(kMovedServer, kPlayerAgain)));
  rig.ping_asked();
  EXPECT_TRUE(rig.lock.release("its connection closed"));
  EXPECT_EQ(rig.ping->pending_request_count(), 0u);
  EXPECT_EQ(rig.log.count(Level::Info, "Combat port lock on 7777 released: its connection closed"), 1u);
  EXPECT_FALSE(rig.detector->locked_port());
  EXPECT_FALSE(rig.lock.connection());
  EXPECT_TRUE(rig.lock.lets_in(key_of(kMovedServer, kPlayerAgain))) << "every connection may take it";
  EXPECT_FALSE(rig.lock.release("its connection closed"));

  struct Case {
    bool locked;
    std::int64_t parsed_ago;  // last_parsed_ms this long before now; -1: never
    bool stalled;
  } cases[] = {
      {true, kStallReleaseMs - 1, false}, {true, kStallReleaseMs, true}, {true, -1, false}, {false, kStallReleaseMs, false},
  };
  for (const Case& c : cases) {
    Rig stall;
    if (c.locked) stall.lock_on(kServer, kPlayer);
    stall.now += 200'000;
    stall.detector->set_last_parsed_ms(c.parsed_ago < 0 ? 0 : stall.now - c.parsed_ago);
    EXPECT_EQ(stall.lock.stalled(stall.now), c.stalled) << c.locked << " " << c.parsed_ago;
    EXPECT_EQ(stall.log.count_prefix(Level::Info, "No packets parsed for"), c.stalled ? 1u : 0u);
  }
  rig.lock_on(kServer, kPlayer);
  rig.ping_asked();
  rig.lock.forget();
  EXPECT_EQ(rig.ping->pending_request_count(), 0u);
  EXPECT_FALSE(rig.detector->locked_port());
  EXPECT_FALSE(rig.lock.connection());
}

// The locked client opens a connection: it is watched (capture lets it in) while
// it may be the game's; its watch ends when it is gone, carries TLS, has shown no
// marker for 2 s or 10 s are over. Outside a doubt the loop forgets it then.
TEST(CombatLock, AConnectionTheLockedClientOpensIsWatchedWhileItMayBeTheGames) {
  {
    Rig rig;
    EXPECT_FALSE(rig.lock.may_watch(segment(kPlayerAgain, kMovedServer), key_of(kPlayerAgain, kMovedServer)))
        << "no lock";
    rig.lock_on(kServer, kPlayer);
    EXPECT_FALSE(rig.lock.may_watch(segment({"10.0.0.9", 50001}, kMovedServer), key_of({"10.0.0.9", 50001}, kMovedServer)))
        << "another address";
    EXPECT_FALSE(rig.lock.may_watch(segment(kPlayerAgain, kServer), key_of(kPlayerAgain, kServer))) << "the lock's own";
    for (std::uint16_t i = 0; i < kMaxWatched; ++i) {
      const End client{"10.0.0.2", static_cast<std::uint16_t>(50001 + i)};
      ASSERT_TRUE(rig.lock.may_watch(segment(client, kMovedServer), key_of(client, kMovedServer))) << i;
      rig.lock.watch(segment(client, kMovedServer), key_of(client, kMovedServer), 7777, rig.now);
    }
    const End ninth{"10.0.0.2", 50100};
    EXPECT_FALSE(rig.lock.may_watch(segment(ninth, kMovedServer), key_of(ninth, kMovedServer))) << "a ninth";
    EXPECT_TRUE(rig.word_doubted()) << "capture lets them in";
    EXPECT_FALSE(rig.lock.doubted()) << "the lock itself is not in doubt";
    EXPECT_TRUE(rig.lock.lets_in(key_of(kPlayerAgain, kMovedServer)));
    EXPECT_FALSE(rig.lock.lets_in(key_of(ninth, kMovedServer)));
  }

  struct Case {
    const char* name;
    CombatLock::WatchedState state;
    std::int64_t age_ms;
    bool in_doubt;
    bool watched;  // still, after the look at that age
  } cases[] = {
      {"no marker yet at 1,999 ms", {false, false, false}, kLockProofMs - 1, false, true},
      {"no marker at 2,000 ms", {false, false, false}, kLockProofMs, false, false},
      {"markers at 9,999 ms", {false, false, true}, kWatchMs - 1, false, true},
      {"markers at 10,000 ms", {false, false, true}, kWatchMs, false, false},
      {"TLS", {false, true, true}, 0, false, false},
      {"gone", {true, false, true}, 0, false, false},
      {"no marker at 2,000 ms beside a lock in doubt", {false, false, false}, kLockProofMs, true, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.lock_on(kServer, kPlayer);
    rig.fed(kServer, kPlayer, 1);
    if (c.in_doubt) rig.pass(kLockProofMs);
    ASSERT_EQ(rig.lock.doubted(), c.in_doubt) << c.name;
    const ConnectionKey key = key_of(kPlayerAgain, kMovedServer);
    rig.lock.watch(segment(kPlayerAgain, kMovedServer), key, 7777, rig.now);
    rig.now += c.age_ms;
    const auto forget = rig.lock.follow_watch(rig.now, [&](ConnectionKey k) {
      EXPECT_EQ(k, key);
      return c.state;
    });
    EXPECT_EQ(rig.lock.watches(key), c.watched) << c.name;
    // Outside a doubt capture would leave a refused one out again: the loop forgets it.
    EXPECT_EQ(forget, !c.watched && !c.in_doubt ? std::vector{key} : std::vector<ConnectionKey>{}) << c.name;
    EXPECT_EQ(rig.word_doubted(), c.watched || c.in_doubt) << c.name;
  }
}

}  // namespace
