#pragma once
// Device labels as the user and the library write them: compared after trimming.
#include <optional>
#include <string>
#include <string_view>

namespace quorrix {

// The trimmed device text, or none when nothing is left.
std::optional<std::string> normalized_device(std::optional<std::string_view> device);

// True when the trimmed `device` equals `expected` under ASCII case folding; an
// absent or blank device never matches.
bool eq_trimmed_ignore_case(std::string_view expected, const std::optional<std::string>& device);

// Whether the device text, lower-cased, contains "loopback" (as Windows names
// its loopback adapter).
bool names_loopback(std::string_view device);

}  // namespace quorrix
