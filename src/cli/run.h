#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/app.h"

namespace quenmar::cli {

// The exit status of a run that ended with "No help topic for '<word>'".
inline constexpr int kNoHelpTopicStatus = 3;

// Parses `command_line` (the program path first) against `app` and runs
// the selected command's action, or shows the screen asked for.
//
// Returns the exit status of a run without failure: 0, or
// kNoHelpTopicStatus after the command word (or the word after "help")
// named no command. A failure is either a usage error, already shown
// with its help screen, or the failure of the action; the caller reports it
// with "Fatal: " and exit status 1.
base::Result<int> Run(const App& app, const std::vector<std::string>& command_line);

}  // namespace quenmar::cli
