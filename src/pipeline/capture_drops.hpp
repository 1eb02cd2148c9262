#pragma once
// Packets that capture lost: those the kernel dropped because the capture buffer
// was full (the library's counters) and those the capture channel had no room
// for. Each capture thread reports its device's totals here; the dispatch loop
// says a growth in the log and the status commands show it, so that a player
// knows the numbers of that fight may be low.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorrix {

struct CaptureDrops {
  std::uint64_t kernel = 0;   // no room in the capture buffer
  std::uint64_t channel = 0;  // no room in the capture channel
  std::uint64_t total() const { return kernel + channel; }
  bool operator==(const CaptureDrops&) const = default;
};

// A device's totals since its capture thread opened it.
void note_capture_drops(std::string_view device, CaptureDrops totals);

// Says in the log what capture lost and the log has not said yet, so that a
// player knows which fight's numbers may be low: the first drops of a burst at
// once (capture threads note their totals each second and the dispatch loop asks
// here on each record and idle wake, so within about two seconds of them), more
// of the same burst at most every kDropsRepeatMs while it goes on, and the rest
// once no more came for kDropsBurstEndMs. Cheap when nothing changed.
void say_capture_drops(std::int64_t now_ms);
// Says at once what was not said yet: capture ends.
void say_capture_drops_at_end();
inline constexpr std::int64_t kDropsRepeatMs = 30'000;
inline constexpr std::int64_t kDropsBurstEndMs = 2'000;
// Every device's totals, in the order they were first noted.
std::vector<std::pair<std::string, CaptureDrops>> capture_drops();
// All devices' drops since the last mark (the dispatch loop marks each lock), and the mark itself.
std::uint64_t capture_drops_since_mark();
void mark_capture_drops();
// Forgets every device (for tests).
void forget_capture_drops();

// Before the lock capture threads leave out, uncopied, what cannot be a
// candidate for it; the status line still counts those packets.
struct SkippedPackets {
  std::uint64_t packets = 0;
  std::uint64_t marker_packets = 0;
};
void note_skipped_packets(std::string_view device, SkippedPackets skipped);
// What was noted since the last call, per device in the order first noted.
std::vector<std::pair<std::string, SkippedPackets>> take_skipped_packets();

}  // namespace quorrix
