// The events a page is not sent again: a repeat of the snapshot or the ping it
// keeps, until anything else passes between the host and the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/desktop/gtk/repeat_filter.hpp"

namespace {

using quorrix::platform::RepeatFilter;

// One step: an event with its script, or "forget" (the page spoke or reloaded).
struct Step {
  std::string event;
  std::string script;
  bool sent;
};

TEST(RepeatFilter, ARepeatOfTheKeptSnapshotOrPingIsSkippedUntilSomethingElsePasses) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"unchanged snapshots", {{"dps-update", "a", true}, {"dps-update", "a", false}, {"dps-update", "a", false}}},
      {"a changed snapshot, then the old one again",
       {{"dps-update", "a", true}, {"dps-update", "b", true}, {"dps-update", "a", true}}},
      {"snapshot and ping each keep their own",
       {{"dps-update", "a", true}, {"ping-update", "p", true}, {"dps-update", "a", false}, {"ping-update", "p", false}}},
      {"a reset between two equal snapshots",
       {{"dps-update", "e", true}, {"combat-reset", "r", true}, {"dps-update", "e", true}}},
      {"other events are never skipped", {{"combat-reset", "r", true}, {"combat-reset", "r", true}}},
      {"the page spoke or reloaded", {{"dps-update", "a", true}, {"forget", "", true}, {"dps-update", "a", true}}},
  };
  for (const auto& c : cases) {
    RepeatFilter filter;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      if (step.event == "forget") {
        filter.forget();
        continue;
      }
      EXPECT_EQ(filter.should_send(step.event, step.script), step.sent) << c.name << ", step " << i;
    }
  }
}

}  // namespace
