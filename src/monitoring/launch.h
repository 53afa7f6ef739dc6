#pragma once

// The monitoring state machine as the monitoring command runs it.

#include <string>
#include <vector>

#include "base/error.h"
#include "monitoring/params.h"

namespace quenmar::monitoring {

// Opens "monitoring.log", starts the signal task and runs the states from
// idle until the stopped state, then returns success. Fails only when the
// log cannot be created: "Can't create log file. Reason was: <reason>".
//
// The signal task ends the process with exit status 0, params.grace after
// the first SIGHUP, SIGQUIT, SIGINT, SIGTERM or SIGSEGV, whatever the
// states are doing, after closing the log. SIGPIPE changes nothing.
base::Status LaunchMonitoring(std::vector<std::string> packages, const Params& params = {});

}  // namespace quenmar::monitoring
