#pragma once
// The desktop's default handler for a URI, through GIO: the URI is one
// argument of GIO's launch, never a command line, and nothing waits for the
// started program.
#include <string>

#include "base/result.hpp"

namespace quorrix::platform {

// An error (GIO's text) when no handler could be started.
Result<void> open_uri_with_default_handler(const std::string& uri);

}  // namespace quorrix::platform
