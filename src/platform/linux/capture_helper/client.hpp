#pragma once
// The meter's side of the capture helper: the small program beside the meter
// that alone holds the capture capability (members of a group may start it).
// The meter starts it, tells it the lock and the chosen device, and hands the
// packets it reads from it to the capture channel, as the capture threads
// would in the meter's own process.
#include <atomic>
#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "pipeline/capture_refusal.hpp"
#include "pipeline/combat_port_detector.hpp"
#include "pipeline/packet_channel.hpp"

namespace quorrix::capture_helper {

// Members of this group may start the helper.
inline constexpr const char* kCaptureGroup = QX_CAPTURE_GROUP;
inline constexpr const char* kHelperName = "meter-capture";

// What `meter-capture --check` answers by its exit status (its reason on standard output).
inline constexpr int kCheckNoLibrary = 3;
inline constexpr int kCheckNoPermission = 4;

// Whether the helper at `helper` may capture here; otherwise what is missing
// and how to allow it.
Expected<void, CaptureRefusal> check_helper(const std::filesystem::path& helper);

// Starts the helper and a thread that forwards what it captures to `sender`
// until `running` is cleared (it is set here) or the helper ends.
void start_helper_capture(const std::filesystem::path& helper, std::shared_ptr<std::atomic<bool>> running,
                          PacketSender sender, std::shared_ptr<const CombatPortDetector> port_detector);

}  // namespace quorrix::capture_helper
