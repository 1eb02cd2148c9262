#pragma once
// The JSON text of one request from outside (a page's message, a line of the
// headless harness). Copying, writing and walking a JSON value recurse once per
// level of nesting, so a request nested deeper than this is refused as text,
// before any value of it exists.
#include <string_view>

#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

inline constexpr int kMaxRequestDepth = 128;

// The parsed value (discarded when the text is no JSON); fails only when the
// text is nested deeper than the limit.
Result<Json> parse_request_json(std::string_view text);

}  // namespace quorrix::app
