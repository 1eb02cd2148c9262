#include "app/supporter_watch.hpp"

namespace quorrix::app {

void supporter_override_watch_task(const App&) {}

}  // namespace quorrix::app
