// Commands of the share package.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer preview_share(Call& call) { return not_implemented(call); }
Answer share_status(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
