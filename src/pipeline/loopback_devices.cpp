/*
 * Keeps one process-wide list of trimmed device labels behind a mutex, filled by noting and
 * searched by asking.
 */
#include "pipeline/loopback_devices.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/device_text.hpp"

namespace quorrix {
namespace {

struct Noted {
  std::mutex mutex;
  std::vector<std::string> labels;  // trimmed; a machine has one or two
};

// Never destroyed: capture threads may still ask while the process exits.
Noted& noted() {
  static Noted* n = new Noted;
  return *n;
}

}  // namespace

void note_loopback_device(std::string_view label) {
  auto trimmed = normalized_device(label);
  if (!trimmed) return;
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  // Duplicates are compared exactly, so "Lo" and "lo" may both be stored; the lookup folds case,
  // so its answer is the same.
  if (std::find(n.labels.begin(), n.labels.end(), *trimmed) == n.labels.end()) n.labels.push_back(std::move(*trimmed));
}

bool is_flagged_loopback_device(std::string_view label) {
  // Copied once before locking, because the comparison takes an optional string. It trims this
  // side alone, which suffices as the stored labels are already trimmed.
  const std::optional<std::string> device(std::string{label});
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  return std::any_of(n.labels.begin(), n.labels.end(),
                     [&](const std::string& l) { return eq_trimmed_ignore_case(l, device); });
}

void forget_loopback_devices() {
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  n.labels.clear();
}

}  // namespace quorrix
