#include "app/tick_loop.hpp"

namespace quorrix::app {

void ui_tick_loop(const App&) {}

}  // namespace quorrix::app
