// The program's own way out.
#include "app/commands/handlers.hpp"
#include "app/run.hpp"

namespace quorrix::app::commands {

Answer quit_app(Call& call) {
  save_and_exit(call.app());
  return nullptr;
}

}  // namespace quorrix::app::commands
