// Commands of window dragging and resizing.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer start_drag(Call& call) { return not_implemented(call); }
Answer start_tool_drag(Call& call) { return not_implemented(call); }
Answer begin_tool_resize(Call& call) { return not_implemented(call); }
Answer finish_window_resize(Call& call) { return not_implemented(call); }
Answer begin_window_resize(Call& call) { return not_implemented(call); }
Answer resize_window(Call& call) { return not_implemented(call); }
Answer compositor_resize_supported(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
