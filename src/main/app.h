#pragma once

// The program's command table: the application record, its global option
// and its five commands with their options.

#include "cli/app.h"
#include "main/commands.h"

namespace quenmar::main {

cli::App NewApp(Actions actions);

}  // namespace quenmar::main
