// Commands of packet-file replay.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer replay_file(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
