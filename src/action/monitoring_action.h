#pragma once

#include "base/error.h"
#include "cli/context.h"

namespace quenmar::action {

// The monitoring command: follows the companion app with the packages of
// the "monitor" option until a signal ends the process.
base::Status StartMonitoring(const cli::Context& context);

}  // namespace quenmar::action
