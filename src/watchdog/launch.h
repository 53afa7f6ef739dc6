#pragma once

// Running the watchdog, here or detached.

#include <string>
#include <vector>

#include "base/error.h"
#include "watchdog/params.h"
#include "watcher/handler.h"

namespace quenmar::watchdog {

// Prints "Watchdog mode launch" and runs the state machine from watching
// until the stop file ends it. A fault of the loop (an empty job file, a
// handler Tick below 1, any other exception on this thread) goes to the
// crash guard, which relaunches the watchdog detached with `args` at most
// ten times in a row. Always returns success.
base::Status LaunchWatchDog(std::vector<watcher::Handler> handlers, const std::vector<std::string>& args,
                            const WatchdogParams& params);

// Starts `program` detached as "watchdog" followed by `cmdParams` (so with
// the command's default options), its console in "watchdog.log", which is
// removed and created anew. Besides the console lines of the relaunch it
// writes two lines straight to standard output: the program path and the
// child's words in square brackets.
base::Status LaunchWatchDogBackground(const std::string& program, const std::vector<std::string>& cmdParams);

}  // namespace quenmar::watchdog
