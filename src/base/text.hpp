#pragma once
// Text helpers shared by every layer.
#include <string>
#include <string_view>

namespace quorrix {

// Appends `s` as a quoted JSON string: quote, backslash and control characters
// escaped, everything else as UTF-8. Byte sequences that are not UTF-8 become
// U+FFFD, so that a written record always reads back.
void append_json_string(std::string& out, std::string_view s);

}  // namespace quorrix
