// Commands of capture and identity.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer get_capture_status(Call& call) { return not_implemented(call); }
Answer suspend_capture(Call& call) { return not_implemented(call); }
Answer is_capture_suspended(Call& call) { return not_implemented(call); }
Answer set_character_name(Call& call) { return not_implemented(call); }
Answer bind_local_actor_id(Call& call) { return not_implemented(call); }
Answer bind_local_nickname(Call& call) { return not_implemented(call); }
Answer reset_auto_detection(Call& call) { return not_implemented(call); }
Answer get_available_devices(Call& call) { return not_implemented(call); }
Answer set_manual_device(Call& call) { return not_implemented(call); }
Answer test_auto_hide(Call& call) { return not_implemented(call); }
Answer get_aion2_window_title(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
