/*
 * Polls the data folder for a roster file that overrides the supporter roster in the storage, and
 * withdraws the override when the file goes away or no longer parses. Each pass loads the file,
 * installs the result and remembers whether an override is in force; the loop then queues the next
 * pass on the application's runtime.
 */
#include "app/supporter_watch.hpp"

#include <memory>

#include "app/app_state.hpp"
#include "base/data_file.hpp"
#include "combat/party.hpp"
#include "base/logger.hpp"
#include "dps/supporter_roster.hpp"

namespace quorrix::app {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::supporters";
}  // namespace

std::optional<SupporterRoster> load_supporter_override(const std::filesystem::path& data_dir) {
  auto path = data_dir / supporters::kRosterFileName;
  auto bytes = read_data_file(path, supporters::kMaxRosterFileBytes);
  // A file that cannot be read gives none without a warning here, since having no override is the
  // normal case.
  if (!bytes) return std::nullopt;
  auto roster = supporters::parse_supporter_roster(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!roster) {
    logging::warn(kLog, "{} is not a supporter roster — rebuild it with `qorx-roster names.txt -o {}`", path.string(),
                  path.string());
    return std::nullopt;
  }
  logging::info(kLog,
                "Supporter roster OVERRIDE in use: {} entries from {} — delete the file to go back to the published roster",
                roster->keys.size(), path.string());
  return std::move(*roster);
}

void SupporterOverrideWatch::pass(DataStorage& storage, const std::filesystem::path& data_dir) {
  // A valid file is installed anew at each pass, so an edit takes effect at the next one.
  if (auto roster = load_supporter_override(data_dir)) {
    in_force_ = true;
    install_supporter_roster(storage, std::move(*roster));
  } else if (in_force_) {
    // The flag makes the empty roster go in once, not at each pass without a file.
    logging::info(kLog, "Supporter roster override removed");
    in_force_ = false;
    install_supporter_roster(storage, SupporterRoster{});
  }
}

namespace {
// Holds only a weak handle: the runtime that queues the next pass belongs to
// the application.
struct WatchLoop : std::enable_shared_from_this<WatchLoop> {
  WeakApp app;
  SupporterOverrideWatch watch;

  void run() {
    auto a = app.lock();
    // Ends the loop: nothing is queued, so the last handle to it goes away.
    if (!a) return;
    if (auto state = a->state()) watch.pass(*state->storage, state->data_dir);
    // The captured handle keeps the loop alive between passes.
    a->runtime().spawn_after(kSupporterWatchPeriod, [self = shared_from_this()] { self->run(); });
  }
};
}  // namespace

void supporter_override_watch_task(const App& app) {
  auto loop = std::make_shared<WatchLoop>();
  loop->app = app.weak();
  app.runtime().spawn([loop] { loop->run(); });
}

}  // namespace quorrix::app
