// Commands of the live meter.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer get_dps_snapshot(Call& call) { return not_implemented(call); }
Answer set_target_mode(Call& call) { return not_implemented(call); }
Answer reset_combat(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
