#pragma once

namespace quorrix::app {

// The answer of every command of an online feature that this build lacks.
inline constexpr const char* kOfflineText = "not in this build: it was built without online features";

}  // namespace quorrix::app
