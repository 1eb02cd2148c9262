#include "app/request_json.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ordered_json.hpp"

namespace quorrix::app {

namespace {

// The deepest nesting of arrays and objects in the text, counted outside
// strings; stops counting once past the limit.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > kMaxRequestDepth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> parse_request_json(std::string_view text) {
  if (text.size() > kMaxRequestBytes)
    return Err(fmt::format("request of {} bytes, more than the {} a request may have", text.size(), kMaxRequestBytes));
  if (nesting_depth(text) > kMaxRequestDepth)
    return Err(fmt::format("request nested deeper than {} levels", kMaxRequestDepth));
  return parse_ordered_json(text);
}

}  // namespace quorrix::app
