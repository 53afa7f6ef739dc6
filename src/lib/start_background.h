#pragma once

// The "start-background" command: a test run in a detached copy of the
// program, with its console in "probe.log".

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/context.h"

namespace quenmar::lib {

// Prints "start-background" and starts `program` detached with "start"
// and `cmdParams`. `program` is the program's own path as it was started.
base::Status StartBackgroundService(const std::string& program, const std::vector<std::string>& cmdParams);

// The command's action: every plain argument goes to StartBackgroundService;
// without any, the application help and "no arguments provided".
base::Status StartBackground(const cli::Context& context);

}  // namespace quenmar::lib
