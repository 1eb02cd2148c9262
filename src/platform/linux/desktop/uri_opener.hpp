#pragma once
// The desktop's default handler for a URI, through GIO: the URI is one
// argument of GIO's launch, never a command line, and nothing waits for the
// started program.
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quorrix::platform {

// An error (GIO's text) when no handler could be started.
Result<void> open_uri_with_default_handler(const std::string& uri);

// `name` is about to be set for this program's own toolkit or web engine: a
// program started for the user (a browser for a link) gets the user's value
// back, `users_value`, or none when the user had none.
void give_back_to_launched_programs(std::string name, std::optional<std::string> users_value);

// The environment a launched program gets, as "NAME=VALUE" entries.
std::vector<std::string> launched_program_environment();

}  // namespace quorrix::platform
