// Commands of the icon cache and the opener.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer open_url(Call& call) { return not_implemented(call); }
Answer read_cached_icon(Call& call) { return not_implemented(call); }
Answer write_cached_icon(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
