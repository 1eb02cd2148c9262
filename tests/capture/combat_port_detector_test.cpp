#include "pipeline/combat_port_detector.hpp"

#include <gtest/gtest.h>

#include "pipeline/loopback_devices.hpp"

using namespace quorrix;

namespace {

struct Detector {
  std::int64_t now = 1'700'000'000'000;
  CombatPortDetector d{[this] { return now; }};
};

TEST(CombatPortDetector, LoopbackLocksAtOnceOthersAfter2500Ms) {
  struct Case {
    std::optional<std::string> device;
    std::int64_t after_ms;
    bool locks;
  } cases[] = {
      {"Adapter for loopback traffic capture", 0, true},
      {"  LoopBack  ", 0, true},
      {"eth0", 2499, false},
      {"eth0", 2500, true},
      {std::nullopt, 2499, false},
      {std::nullopt, 2500, true},
      {"eth0", -1, false},  // the clock went backwards
  };
  for (const auto& c : cases) {
    Detector t;
    t.d.observe(7777, 7777, 50000, c.device);
    t.now += c.after_ms;
    t.d.try_lock(7777, 50000, c.device);
    EXPECT_EQ(t.d.locked_port().has_value(), c.locks) << c.device.value_or("(none)") << " " << c.after_ms;
    if (c.locks) {
      EXPECT_EQ(t.d.locked_port(), 7777);
      EXPECT_EQ(t.d.candidate_count(), 0u);
    }
  }
}

// Linux's loopback device is "lo": once capture has noted the library's
// loopback flag for it, it locks at once as a device named for loopback does.
TEST(CombatPortDetector, ADeviceFlaggedLoopbackLocksAtOnce) {
  for (bool flagged : {true, false}) {
    forget_loopback_devices();
    if (flagged) note_loopback_device("lo");
    Detector t;
    t.d.observe(7777, 7777, 50000, "lo");
    t.d.try_lock(7777, 50000, " lo ");
    EXPECT_EQ(t.d.locked_port().has_value(), flagged) << flagged;
    t.now += kNonLoopbackLockDelayMs;
    t.d.try_lock(7777, 50000, "lo");
    EXPECT_EQ(t.d.locked_port(), 7777);
    EXPECT_EQ(t.d.locked_device(), "lo");
  }
  forget_loopback_devices();
}

TEST(CombatPortDetector, ChoosesTheCandidatePortAndItsDevice) {
  Detector t;
  t.d.try_lock(7777, 50000, "lo loopback");  // no candidates yet
  EXPECT_FALSE(t.d.locked_port());

  t.d.observe(7777, 7777, 50000, " lo loopback ");
  t.d.observe(7777, 7777, 50000, "eth0");  // the first device stays
  t.d.observe(50000, 7777, 50000, "eth0");
  t.d.try_lock(1, 2, "lo loopback");
  EXPECT_FALSE(t.d.locked_port());
  // Both ports are candidates: the source port wins; the device comes from the candidate.
  t.d.try_lock(50000, 7777, std::nullopt);
  EXPECT_FALSE(t.d.locked_port());  // the candidate 50000 is on eth0, too early
  t.d.try_lock(7777, 50000, "   ");
  EXPECT_EQ(t.d.locked_port(), 7777);
  EXPECT_EQ(t.d.locked_device(), "lo loopback");

  t.d.observe(9000, 9000, 9001, "eth0");  // locked: nothing noted
  EXPECT_EQ(t.d.candidate_count(), 0u);
  t.d.try_lock(9000, 9001, "lo loopback");
  EXPECT_EQ(t.d.locked_port(), 7777);
}

// The doubt is a mark on the lock word that capture threads read; a moved lock
// is a new lock (a new word) on the new port, and keeps the device it had when
// the segment that moved it carries none.
TEST(CombatPortDetector, ALockInDoubtAndALockMoved) {
  Detector t;
  t.d.set_lock_doubted(true);  // unlocked: nothing to doubt
  EXPECT_EQ(t.d.lock_word(), 0u);
  EXPECT_FALSE(t.d.move_lock(7778, "loopback"));
  EXPECT_FALSE(t.d.locked_port());

  t.d.observe(7777, 7777, 50000, "loopback");
  t.d.try_lock(7777, 50000, "loopback");
  const std::uint64_t word = t.d.lock_word();
  t.d.set_lock_doubted(true);
  EXPECT_EQ(t.d.lock_word(), word | kLockDoubted);
  EXPECT_EQ(t.d.lock_view().word, word | kLockDoubted);
  t.d.set_lock_doubted(true);
  EXPECT_EQ(t.d.lock_word(), word | kLockDoubted);
  t.d.set_lock_doubted(false);
  EXPECT_EQ(t.d.lock_word(), word);

  t.d.set_lock_doubted(true);
  EXPECT_EQ(t.d.move_lock(7777, std::nullopt), 7777);  // the same port: nothing changes
  EXPECT_EQ(t.d.lock_word(), word | kLockDoubted);
  EXPECT_EQ(t.d.move_lock(7778, "  "), 7777);
  EXPECT_EQ(t.d.locked_port(), 7778);
  EXPECT_EQ(t.d.locked_device(), "loopback");
  EXPECT_EQ(locked_port_of(t.d.lock_word()), 7778);
  EXPECT_EQ(t.d.lock_word() & kLockDoubted, 0u);
  EXPECT_NE(t.d.lock_word() >> 16, word >> 16);
  t.d.set_lock_doubted(true);
  t.d.reset();
  EXPECT_EQ(t.d.lock_word(), 0u);
}

TEST(CombatPortDetector, ResetForgetsTheLockButKeepsTheManualDevice) {
  Detector t;
  t.d.set_manual_device("  Wi-Fi ");
  EXPECT_EQ(t.d.manual_device(), "Wi-Fi");
  t.d.observe(7777, 7777, 50000, "loopback");
  t.d.try_lock(7777, 50000, "loopback");
  t.d.set_last_parsed_ms(5);
  t.now += 10'000;  // long past the wait, if the first sighting were kept
  t.d.reset();
  EXPECT_FALSE(t.d.locked_port());
  EXPECT_FALSE(t.d.locked_device());
  EXPECT_EQ(t.d.last_parsed_ms(), 0);
  EXPECT_EQ(t.d.manual_device(), "Wi-Fi");
  // After a reset the first marker payload starts the waiting time afresh.
  t.d.observe(7777, 7777, 50000, "eth0");
  t.now += 2499;
  t.d.try_lock(7777, 50000, "eth0");
  EXPECT_FALSE(t.d.locked_port());

  for (const char* blank : {"", "   ", "\t\n"}) {
    t.d.set_manual_device(std::string(blank));
    EXPECT_FALSE(t.d.manual_device()) << '"' << blank << '"';
  }
}

// The confirming segment may be the client's own: its destination is the candidate.
TEST(CombatPortDetector, LocksThroughTheDestinationPortOfTheClientsSegment) {
  Detector t;
  t.d.observe(7777, 7777, 50000, "lo loopback");
  t.d.try_lock(50000, 7777, std::nullopt);
  EXPECT_EQ(t.d.locked_port(), 7777);
  EXPECT_EQ(t.d.locked_device(), "lo loopback");
}

// The capture helper's detector takes the meter's lock word as it is, doubt and
// generation too, so that its capture threads read the very word.
TEST(CombatPortDetector, ALockWordTakenFromAnotherDetectorIsTheSameWord) {
  Detector meter;
  meter.d.observe(7777, 7777, 50000, "loopback");
  meter.d.try_lock(7777, 50000, "loopback");
  meter.d.set_lock_doubted(true);
  const auto view = meter.d.lock_view();
  ASSERT_NE(view.word & kLockDoubted, 0u);
  CombatPortDetector helper;
  helper.observe(9000, 9000, 50000, "eth0");  // a candidate of its own goes
  helper.take_lock_word(view.word, view.device);
  EXPECT_EQ(helper.lock_word(), view.word);
  EXPECT_EQ(helper.locked_port(), 7777);
  EXPECT_EQ(helper.locked_device(), "loopback");
  EXPECT_EQ(helper.candidate_count(), 0u);
  helper.take_lock_word(0, std::string("loopback"));
  EXPECT_EQ(helper.lock_word(), 0u);
  EXPECT_FALSE(helper.locked_port());
  EXPECT_FALSE(helper.locked_device());
}

}  // namespace
