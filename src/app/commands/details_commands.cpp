// Commands of the details views.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer get_skill_details(Call& call) { return not_implemented(call); }
Answer get_details_context(Call& call) { return not_implemented(call); }
Answer get_fight_buffs(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
