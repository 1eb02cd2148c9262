#pragma once
// Packet-file replay into the live combat state.
#include <filesystem>
#include <functional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "pipeline/packet_log_replay.hpp"

namespace quorrix {
class StreamProcessor;
}

namespace quorrix::app::commands {

// Feeds a checked packet log through the processor; replay_checked_packet_log_file
// in the program, a reader that fails part way in tests.
using ReplayReader = std::function<Result<ReplayStats>(const std::filesystem::path&, StreamProcessor&)>;

// The body of replay_file: the file checked, the live state cleared, the file
// fed, the fights saved and marked (also when the read fails after the check).
Result<Json> replay_packet_file(const App& app, const std::string& path, const ReplayReader& read);

}  // namespace quorrix::app::commands
