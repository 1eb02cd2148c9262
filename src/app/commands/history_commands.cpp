// Commands of the fight history.
#include "app/commands/handlers.hpp"

namespace quorrix::app::commands {

Answer get_fight_history(Call& call) { return not_implemented(call); }
Answer save_fight(Call& call) { return not_implemented(call); }
Answer load_fight(Call& call) { return not_implemented(call); }
Answer delete_fight(Call& call) { return not_implemented(call); }
Answer export_fight_json(Call& call) { return not_implemented(call); }

}  // namespace quorrix::app::commands
