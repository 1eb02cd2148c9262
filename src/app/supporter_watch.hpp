#pragma once
// Re-reads the local supporter roster override every 15 s.
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/app.hpp"
#include "combat/data_storage.hpp"

namespace quorrix::app {

inline constexpr std::chrono::seconds kSupporterWatchPeriod{15};

// The roster of patrons-local.bin in the folder; none when the file cannot be
// read (quietly) or is no roster (with a warning).
std::optional<SupporterRoster> load_supporter_override(const std::filesystem::path& data_dir);

// One look at the override file: installs its roster, or the empty roster once
// after an override went away.
class SupporterOverrideWatch {
 public:
  void pass(DataStorage& storage, const std::filesystem::path& data_dir);
  bool in_force() const { return in_force_; }

 private:
  bool in_force_ = false;
};

// Starts the watch on the runtime (first pass at once) and returns.
void supporter_override_watch_task(const App& app);

}  // namespace quorrix::app
