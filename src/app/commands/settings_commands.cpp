// Commands of settings and diagnostics.
#include "app/app_context.hpp"
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer get_settings(Call& call) { return not_implemented(call); }
Answer update_settings(Call& call) { return not_implemented(call); }
Answer clear_settings(Call& call) { return not_implemented(call); }
Answer set_language(Call& call) { return not_implemented(call); }
Answer set_debug_logging(Call& call) { return not_implemented(call); }
Answer set_packet_logging(Call& call) { return not_implemented(call); }
Answer is_admin(Call& call) { return not_implemented(call); }
Answer debug_status(Call& call) { return not_implemented(call); }
Answer log_from_ui(Call& call) { return not_implemented(call); }
Answer get_app_version(Call&) { return kAppVersion; }
Answer build_features(Call&) { return Json{{"online", false}}; }
Answer get_ping(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
