// Commands of the overlay lock.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer set_overlay_locked(Call& call) { return not_implemented(call); }
Answer is_overlay_locked(Call& call) { return not_implemented(call); }
Answer overlay_lock_supported(Call& call) { return not_implemented(call); }
Answer set_lock_button_rect(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
