// Commands of tool windows and placement.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer list_monitors(Call& call) { return not_implemented(call); }
Answer open_details_window(Call& call) { return not_implemented(call); }
Answer request_details_view(Call& call) { return not_implemented(call); }
Answer open_settings_window(Call& call) { return not_implemented(call); }
Answer take_pending_details_request(Call& call) { return not_implemented(call); }
Answer tool_window_ready(Call& call) { return not_implemented(call); }
Answer details_window_ready(Call& call) { return not_implemented(call); }
Answer close_details_window(Call& call) { return not_implemented(call); }
Answer close_settings_window(Call& call) { return not_implemented(call); }
Answer close_tool_window(Call& call) { return not_implemented(call); }
Answer main_window_ready(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
