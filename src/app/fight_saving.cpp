#include "app/fight_saving.hpp"

namespace quorrix::app {

// Bodies come with the fight-saving work; until then nothing is saved.
void flush_fights_before_clear(const App&) {}
void history_maintenance_task(const App&) {}

}  // namespace quorrix::app
