#pragma once
// One body per command, each in the file of its group (see command_list.hpp).
#include "app/commands/command_list.hpp"
#include "app/commands/dispatch.hpp"

namespace quorrix::app::commands {

#define QX_DECLARE(name, kind, file) Answer name(Call& call);
QX_APP_COMMANDS(QX_DECLARE)
#undef QX_DECLARE

}  // namespace quorrix::app::commands
