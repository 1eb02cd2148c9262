/*
 * Turns the running loss totals of each capture device into log warnings that do not flood the
 * log. Capture threads store totals under one mutex and bump a change counter; the dispatch loop
 * compares that counter and a due time without the mutex, and takes it only when one of them calls
 * for a look. Each look compares a device's totals with those remembered from earlier looks, so
 * growth opens, continues or ends a burst. The same state holds the mark for counting since a lock
 * and the skipped-packet counts, which are handed over once.
 */
#include "pipeline/capture_drops.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "base/logger.hpp"

namespace quorrix {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::combat::capture_dispatcher";
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// What the log said of a device's drops, and how its latest burst goes.
struct Said {
  std::string device;
  CaptureDrops seen{};  // the totals at the last look
  // Lags behind seen during a burst: with 12 seen and 5 said, 7 lost packets wait for the next
  // line.
  CaptureDrops said{};  // the totals the log has said
  bool burst = false;
  std::int64_t last_growth_ms = 0;
  std::int64_t last_line_ms = 0;
};

struct Noted {
  std::mutex mutex;
  std::vector<std::pair<std::string, CaptureDrops>> devices;  // a machine has a few
  std::uint64_t mark = 0;
  std::vector<std::pair<std::string, SkippedPackets>> skipped;
  std::vector<Said> said;
  // Read without the mutex on each record: whether anything is to be looked at.
  std::atomic<std::uint64_t> changes{0};
  std::atomic<std::uint64_t> looked_at{0};
  // kNever while no burst is open, so that only a change leads to a look.
  std::atomic<std::int64_t> next_look_ms{kNever};
};

// Never destroyed: capture threads may still report while the process exits.
Noted& noted() {
  static Noted* n = new Noted;
  return *n;
}

std::uint64_t sum(const Noted& n) {
  std::uint64_t total = 0;
  for (const auto& [name, drops] : n.devices) total += drops.total();
  return total;
}

}  // namespace

void note_capture_drops(std::string_view device, CaptureDrops totals) {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  auto it = std::find_if(n.devices.begin(), n.devices.end(), [&](const auto& e) { return e.first == device; });
  if (it == n.devices.end()) {
    n.devices.emplace_back(std::string(device), totals);
  } else if (it->second != totals) {
    it->second = totals;
  } else {
    return;
  }
  // Relaxed order is enough: the counter only hints at a change, and the totals themselves are
  // read under the mutex.
  n.changes.fetch_add(1, std::memory_order_relaxed);
}

namespace {

Said& said_of(Noted& n, const std::string& device) {
  auto it = std::find_if(n.said.begin(), n.said.end(), [&](const Said& s) { return s.device == device; });
  // A new entry starts from zero, so losses noted before the first look count as growth. The
  // reference holds only until the next insertion.
  if (it == n.said.end()) it = n.said.insert(n.said.end(), Said{device});
  return *it;
}

void say(Said& s, const CaptureDrops& drops, std::int64_t now) {
  if (drops.total() > s.said.total()) {
    logging::warn(kTarget,
                  "Capture on {} lost {} packets ({} dropped by the kernel, {} by a full capture queue, {} in all): "
                  "the numbers of this fight may be low",
                  s.device, drops.total() - s.said.total(), drops.kernel - std::min(drops.kernel, s.said.kernel),
                  drops.channel - std::min(drops.channel, s.said.channel), drops.total());
    s.last_line_ms = now;
  }
  s.said = drops;
}

// A device opened again counts from 0.
void follow_reopening(Said& s, const CaptureDrops& drops) {
  // With 40 seen and 3 now, both start again from 0 and the 3 are said as new losses.
  if (drops.total() < s.seen.total()) s.seen = s.said = CaptureDrops{};
}

}  // namespace

void say_capture_drops(std::int64_t now_ms) {
  Noted& n = noted();
  // Read before the mutex is taken: a change arriving in between costs one more look but is not
  // missed.
  const std::uint64_t changes = n.changes.load(std::memory_order_relaxed);
  if (changes == n.looked_at.load(std::memory_order_relaxed) && now_ms < n.next_look_ms.load(std::memory_order_relaxed))
    return;
  std::lock_guard lock(n.mutex);
  n.looked_at.store(changes, std::memory_order_relaxed);
  std::int64_t next = kNever;
  for (const auto& [device, drops] : n.devices) {
    Said& s = said_of(n, device);
    follow_reopening(s, drops);
    if (drops.total() > s.seen.total()) {
      // Growth said at 0 ms and more at 1,000 ms gives one line at once; the rest follows at 3,000
      // ms if no more comes.
      if (!s.burst || now_ms - s.last_line_ms >= kDropsRepeatMs) say(s, drops, now_ms);
      s.burst = true;
      s.last_growth_ms = now_ms;
    } else if (s.burst && now_ms - s.last_growth_ms >= kDropsBurstEndMs) {
      say(s, drops, now_ms);
      s.burst = false;
    }
    s.seen = drops;
    // A burst ends by time passing, without a change to prompt the look.
    if (s.burst) next = std::min(next, s.last_growth_ms + kDropsBurstEndMs);
  }
  n.next_look_ms.store(next, std::memory_order_relaxed);
}

void say_capture_drops_at_end() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  for (const auto& [device, drops] : n.devices) {
    Said& s = said_of(n, device);
    follow_reopening(s, drops);
    say(s, drops, 0);
    s.seen = drops;
    s.burst = false;
  }
  n.next_look_ms.store(kNever, std::memory_order_relaxed);
}

std::vector<std::pair<std::string, CaptureDrops>> capture_drops() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  return n.devices;
}

std::uint64_t capture_drops_since_mark() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  const std::uint64_t total = sum(n);
  // A reopened device can bring the sum below the mark: mark 50 and total 8 give 8.
  return total >= n.mark ? total - n.mark : total;
}

void mark_capture_drops() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  n.mark = sum(n);
}

void forget_capture_drops() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  n.devices.clear();
  n.mark = 0;
  n.skipped.clear();
  n.said.clear();
  n.next_look_ms.store(kNever, std::memory_order_relaxed);
}

void note_skipped_packets(std::string_view device, SkippedPackets skipped) {
  if (skipped.packets == 0) return;
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  auto it = std::find_if(n.skipped.begin(), n.skipped.end(), [&](const auto& e) { return e.first == device; });
  if (it == n.skipped.end()) it = n.skipped.insert(n.skipped.end(), {std::string(device), SkippedPackets{}});
  // Added up, where drop totals are replaced: callers pass only what is new.
  it->second.packets += skipped.packets;
  it->second.marker_packets += skipped.marker_packets;
}

std::vector<std::pair<std::string, SkippedPackets>> take_skipped_packets() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  std::vector<std::pair<std::string, SkippedPackets>> out;
  out.swap(n.skipped);
  return out;
}

}  // namespace quorrix
