#pragma once
// Why packet capture cannot run here, so that the overlay's notice can say what
// to do about it: the platform's probe notes what is missing as it refuses
// capture (its error text is the log's), and start-up takes it for the notice.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace quorrix {

enum class CaptureCause {
  Unknown,       // the log says why
  NoLibrary,     // libpcap is not installed
  NotInGroup,    // the user may not start the capture helper
  NoHelper,      // the capture helper is not beside the meter (a build tree without it)
  NoCapability,  // the capture helper lacks the capture capability
};

struct CaptureRefusal {
  CaptureCause cause = CaptureCause::Unknown;
  std::string reason;  // what is missing and how to allow capture, for the log
};

namespace detail {
inline std::atomic<CaptureCause> noted_capture_refusal{CaptureCause::Unknown};
}

inline void note_capture_refusal(CaptureCause cause) { detail::noted_capture_refusal.store(cause); }
// The cause noted last, which is then forgotten.
inline CaptureCause take_capture_refusal() { return detail::noted_capture_refusal.exchange(CaptureCause::Unknown); }

// The cause as the page's notice names it; none when unknown.
inline std::optional<std::string_view> notice_cause(CaptureCause cause) {
  switch (cause) {
    case CaptureCause::NoLibrary: return "library";
    case CaptureCause::NotInGroup: return "group";
    case CaptureCause::NoHelper: return "helper";
    case CaptureCause::NoCapability: return "capability";
    case CaptureCause::Unknown: break;
  }
  return std::nullopt;
}

}  // namespace quorrix
