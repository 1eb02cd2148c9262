/*
 * Compares and cleans device names, with surrounding space and ASCII case set aside.
 */
#include "pipeline/device_text.hpp"

#include "base/text.hpp"
#include "base/text_fold.hpp"

namespace quorrix {

std::optional<std::string> normalized_device(std::optional<std::string_view> device) {
  if (!device) return std::nullopt;
  std::string trimmed = trim_unicode_space(*device);
  // A name of spaces only counts as no device.
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool eq_trimmed_ignore_case(std::string_view expected, const std::optional<std::string>& device) {
  if (!device) return false;
  const std::string trimmed = trim_unicode_space(*device);
  // Equal sizes keep the index into `expected` in range; `expected` itself is not trimmed, so its
  // caller must pass it clean.
  if (trimmed.empty() || trimmed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (ascii_lower(trimmed[i]) != ascii_lower(expected[i])) return false;
  }
  return true;
}

// Matches anywhere in the name, as in "NPF_Loopback".
bool names_loopback(std::string_view device) { return ascii_lower(device).find("loopback") != std::string::npos; }

}  // namespace quorrix
