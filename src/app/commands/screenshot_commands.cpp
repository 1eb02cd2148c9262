// Commands of screenshots.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer capture_screenshot(Call& call) { return not_implemented(call); }
Answer choose_screenshot_folder(Call& call) { return not_implemented(call); }
Answer default_screenshot_folder(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
