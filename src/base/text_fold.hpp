#pragma once
// Unicode-aware trimming and lower-casing of names, so that keys built from a
// name do not depend on stray spaces or letter case.
#include <string>
#include <string_view>

namespace quorrix {

// Removes leading and trailing Unicode white space (the White_Space property).
std::string trim_unicode_space(std::string_view utf8);

// Full Unicode lower-case mapping (root locale), e.g. "İ" becomes "i̇".
std::string lower_unicode(std::string_view utf8);

// trim_unicode_space, then lower_unicode.
std::string trimmed_lower(std::string_view utf8);

}  // namespace quorrix
