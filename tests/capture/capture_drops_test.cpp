/*
 * Plays timed steps of packet drops against the drop reporter and compares the warnings it logs
 * with the expected ones, word for word. A step first notes a device's running totals, as a
 * capture thread would, then asks the reporter what is due at that time. The reporter works out
 * what is new since its last line. Its totals outlive a test, so they are forgotten before and
 * after each use.
 */
#include "pipeline/capture_drops.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/logger.hpp"

using namespace quorrix;

namespace {

// The first three counts are what is new since the device's last line, with more = kernel +
// channel; all is the running total. After a line at {1, 0}, totals of {9, 2} give 10 = 8 + 2, and
// 11 in all.
std::string lost(const std::string& device, std::uint64_t more, std::uint64_t kernel, std::uint64_t channel,
                 std::uint64_t all) {
  return "Capture on " + device + " lost " + std::to_string(more) + " packets (" + std::to_string(kernel) +
         " dropped by the kernel, " + std::to_string(channel) + " by a full capture queue, " + std::to_string(all) +
         " in all): the numbers of this fight may be low";
}

// What a capture thread notes, then what the loop asks at that time, and the
// lines the log says then.
struct Step {
  std::int64_t at_ms;
  // Running totals since the device was opened, not the drops of this step.
  std::optional<CaptureDrops> noted;  // on lo
  // Only the warnings new in this step; empty means that it must stay silent.
  std::vector<std::string> said;
  // Asks for the closing report instead of the timed one; at_ms then only names the step in a
  // failure.
  bool at_end = false;
};

// A burst ends after 2 s without new drops: the last at 3,000 is silent at 4,999 and said at
// 5,000. One that goes on is said 30 s after its last line, at 31,000 after 1,000. Totals that
// fall, 8 to 2, mean a new count, so 2 are lost.
TEST(CaptureDrops, ABurstIsSaidAtOnceItsRestWhenItEndsAndWhatIsLeftAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the first drops at once, nothing while none come",
       {{1'000, CaptureDrops{4, 1}, {lost("lo", 5, 4, 1, 5)}}, {2'000, std::nullopt, {}}, {60'000, std::nullopt, {}}}},
      {"a burst going on is said when it ends",
       {{1'000, CaptureDrops{1, 0}, {lost("lo", 1, 1, 0, 1)}},
        {2'000, CaptureDrops{5, 0}, {}},
        {3'000, CaptureDrops{9, 2}, {}},
        {4'999, std::nullopt, {}},
        {5'000, std::nullopt, {lost("lo", 10, 8, 2, 11)}},
        {9'000, std::nullopt, {}}}},
      {"a long burst every 30 s",
       {{1'000, CaptureDrops{1, 0}, {lost("lo", 1, 1, 0, 1)}},
        {15'000, CaptureDrops{2, 0}, {}},
        {30'999, CaptureDrops{3, 0}, {}},
        {31'000, CaptureDrops{4, 0}, {lost("lo", 3, 3, 0, 4)}},
        {32'000, CaptureDrops{5, 0}, {}},
        {34'000, std::nullopt, {lost("lo", 1, 1, 0, 5)}}}},
      {"a second burst soon after the first is said at once",
       {{1'000, CaptureDrops{3, 0}, {lost("lo", 3, 3, 0, 3)}},
        {4'000, std::nullopt, {}},
        {8'000, CaptureDrops{3, 6}, {lost("lo", 6, 0, 6, 9)}}}},
      {"what the end finds unsaid",
       {{1'000, CaptureDrops{2, 0}, {lost("lo", 2, 2, 0, 2)}},
        {1'500, CaptureDrops{7, 0}, {}},
        {1'600, std::nullopt, {lost("lo", 5, 5, 0, 7)}, true},
        {1'700, std::nullopt, {}, true}}},
      {"a device opened again counts from 0",
       {{1'000, CaptureDrops{8, 0}, {lost("lo", 8, 8, 0, 8)}},
        {5'000, std::nullopt, {}},
        {9'000, CaptureDrops{2, 0}, {lost("lo", 2, 2, 0, 2)}}}},
  };
  for (const Case& c : cases) {
    forget_capture_drops();
    logging::LogCapture log;
    // Kept across the steps, since the log holds all events of the case and each is to be compared
    // once.
    std::size_t seen = 0;
    for (const Step& step : c.steps) {
      // Noted before the question, so that a first drop is said in its own step.
      if (step.noted) note_capture_drops("lo", *step.noted);
      if (step.at_end) say_capture_drops_at_end();
      else say_capture_drops(step.at_ms);
      std::vector<std::string> said;
      const auto events = log.events();
      for (; seen < events.size(); ++seen)
        if (events[seen].level == logging::Level::Warn) said.push_back(events[seen].message);
      EXPECT_EQ(said, step.said) << c.name << " at " << step.at_ms;
    }
  }
  forget_capture_drops();
}

// Devices are said each on its own.
TEST(CaptureDrops, EachDeviceHasItsOwnLine) {
  forget_capture_drops();
  logging::LogCapture log;
  note_capture_drops("lo", {1, 0});
  note_capture_drops("eth0", {0, 2});
  say_capture_drops(1'000);
  // Looks for each line by itself, so the order of the devices is left open.
  EXPECT_TRUE(log.contains(logging::Level::Warn, lost("lo", 1, 1, 0, 1)));
  EXPECT_TRUE(log.contains(logging::Level::Warn, lost("eth0", 2, 0, 2, 2)));
  forget_capture_drops();
}

}  // namespace
