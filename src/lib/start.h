#pragma once

// The action of the "start" command: one measured test run in the
// foreground.

#include "base/error.h"
#include "cli/context.h"
#include "lib/runner.h"

namespace quenmar::lib {

// The run's configuration from the command line: the first plain argument
// is the instrumentation, the others its parameters; the options give the
// packages, network mode, probes, time limit and initial wait. Fails with
// "Missing instrumentation" without plain argument, or with the probe
// selection's error.
base::Result<RunnerConfig> getRunnerConfigFromArgs(const cli::Context& context);

// Takes the work directory's run lock (see lib/run_lock.h; refused, nothing
// is touched), builds the runner and executes the run. An interrupt, termination or
// quit signal during the run ends it in order, then ends the process by
// that same signal. A closed standard output does not end the run: writes
// to it fail and the console log ignores them.
base::Status Start(const cli::Context& context);

}  // namespace quenmar::lib
