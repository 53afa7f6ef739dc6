#pragma once

// The help screens. Each is a series of sections separated by one blank
// line: a heading, then its lines indented by three spaces. Every screen
// ends with one line feed and no line has trailing blanks.

#include <span>
#include <string>
#include <string_view>

#include "cli/app.h"
#include "cli/flag.h"

namespace quenmar::cli {

// NAME, USAGE, VERSION, COMMANDS, GLOBAL OPTIONS. `commands` and
// `global_flags` are the lists as shown, the parser's own included.
std::string AppHelp(const App& app, std::string_view help_name, std::span<const Command> commands,
                    std::span<const Flag> global_flags);

// NAME, USAGE, OPTIONS; `flags` are the options as shown (no OPTIONS
// section and no "[command options]" when empty).
std::string CommandHelp(const Command& command, std::string_view help_name, std::span<const Flag> flags);

// "<name> version <version>" and a line feed.
std::string VersionLine(const App& app);

}  // namespace quenmar::cli
