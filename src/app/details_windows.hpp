#pragma once
// Details requests and the live details window on a chosen monitor: requests
// parked per window label until that window's page takes them, the request
// sequence, the monitor the live window was last placed on, and the one-shot
// tasks that reveal and reopen it.
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

// The application's one set of these (App::shared).
class DetailsRequests {
 public:
  std::uint64_t next_seq() { return ++seq_; }

  // At most one per label: a newer request replaces an older one.
  void park(const std::string& label, Json request);
  // Removes and answers the request parked for the label, or none.
  std::optional<Json> take(std::string_view label);

  std::optional<std::uint64_t> last_monitor() const;
  void set_last_monitor(std::optional<std::uint64_t> index);

 private:
  static constexpr std::uint64_t kNoMonitor = std::numeric_limits<std::uint64_t>::max();
  std::mutex mu_;
  std::map<std::string, Json, std::less<>> pending_;
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> last_monitor_{kNoMonitor};
};

// The window a request payload addresses: a saved fight's own window, the
// history window, or the live details window.
std::string details_request_target(const Json& payload);

// Delivers the request to its open window, or parks it and builds the window.
Result<void> request_details_view(const App& app, Json payload);

// Fills monitor n with the live details window (building it when it is not
// open; `force` also moves and sizes an open one).
Result<void> open_details_on_monitor(const App& app, std::uint64_t monitor_index, bool force);
// Tells the live details window's page which monitor it is on.
void emit_details_placed(const App& app, std::uint64_t monitor_index);
// 1.5 s later, shows and focuses the live details window when it is open.
void details_safety_net_task(const App& app);

// The JSON value with the members of every object in byte order of their names.
Json with_sorted_members(const Json& value);
// A double in its shortest form that reads back the same, never with an exponent.
std::string shortest_decimal(double value);

}  // namespace quorrix::app
