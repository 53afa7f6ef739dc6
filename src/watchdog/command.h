#pragma once

// The "watchdog" command.

#include "base/error.h"
#include "cli/context.h"

namespace quenmar::watchdog {

// With "check-ping" (the default), one handler checking the ping file
// every "ping-interval" seconds against "ping-error-threshold" seconds.
// With "background", only starts the watchdog detached with the plain
// arguments (and so with the default options); otherwise runs it here.
base::Status WatchdogCommand(const cli::Context& context);

}  // namespace quenmar::watchdog
