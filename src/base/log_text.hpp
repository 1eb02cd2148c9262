#pragma once
// Text from outside in a log line. It can be of any length (a page's argument,
// a window title), so past kMaxLoggedTextBytes it is cut at the start of a
// character and its size is said: "abc…" (5242880 bytes). Otherwise it is
// quote_text's form.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorrix {

inline constexpr std::size_t kMaxLoggedTextBytes = 1024;
std::string log_quoted(std::string_view s);

}  // namespace quorrix
