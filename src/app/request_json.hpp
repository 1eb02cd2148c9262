#pragma once
// The JSON text of one request from outside (a page's message, a line of the
// headless harness). Copying, writing and walking a JSON value recurse once per
// level of nesting, so a request nested deeper than this is refused as text,
// before any value of it exists. A page's request is read on its window's
// thread: one larger than the byte limit is refused unread, so that no request
// holds the windows for longer than reading that many bytes takes (some tens of
// milliseconds); the largest a page sends, a setting's value, is at most half
// of it.
#include <cstddef>
#include <string_view>

#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

inline constexpr int kMaxRequestDepth = 128;
inline constexpr std::size_t kMaxRequestBytes = 8u << 20;

// The parsed value (discarded when the text is no JSON), read in time linear in
// its size; fails only when the text is longer or nested deeper than the limits.
Result<Json> parse_request_json(std::string_view text);

}  // namespace quorrix::app
