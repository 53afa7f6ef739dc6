#pragma once

// The wrapper around every command action: runs the action here, or, with
// the global relaunch option, relaunches the program detached to run it
// there.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/context.h"

namespace quenmar::action {

// Without the global option "start-background": prints "The action is
// launched" and runs `action`. With it: prints "Launch action in background
// mode" and relaunches the program (its path as started) detached with the
// same words minus the relaunch option; `action` does not run here.
// `beforeRelaunch`, when given, is asked first: its failure is the
// action's, and nothing is relaunched or touched (the detached console
// "probe.log" may be another run's).
cli::Action CatchErrors(cli::Action action, std::function<base::Status()> beforeRelaunch = {});

// The words a relaunched copy gets: the command line without the program
// path and without the relaunch option in any of its forms ("--sb",
// "-start-background", "--sb=true", ...) before the command word. Words
// from the command word on are kept as they are.
std::vector<std::string> relaunchWords(const std::vector<std::string>& commandLine);

}  // namespace quenmar::action
