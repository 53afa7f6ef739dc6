#pragma once

// The actions of the five commands, as the command table connects them.

#include "base/error.h"
#include "cli/context.h"

namespace quenmar::main {

base::Status StartAction(const cli::Context& context);
base::Status StartBackgroundAction(const cli::Context& context);
base::Status MonitorAction(const cli::Context& context);
base::Status MonitoringAction(const cli::Context& context);
base::Status WatchdogAction(const cli::Context& context);

// Every command action goes through here before the table gets it (the
// help command does not): this is where the wrapper that runs an action
// here or relaunches the program detached belongs.
cli::Action WrapAction(cli::Action action);

struct Actions {
  cli::Action start;
  cli::Action start_background;
  cli::Action monitor;
  cli::Action monitoring;
  cli::Action watchdog;
};

// The five actions above, each through WrapAction.
Actions DefaultActions();

}  // namespace quenmar::main
