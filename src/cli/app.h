#pragma once

// The description of a program for the parser: the application record,
// its global options and its commands.

#include <string>
#include <string_view>
#include <vector>

#include "cli/context.h"
#include "cli/flag.h"
#include "cli/output.h"

namespace quenmar::cli {

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  // One line, in the COMMANDS list and on the command's help screen.
  std::string usage;
  // Shown for the plain arguments; "[arguments...]" when empty.
  std::string args_usage;
  // The command's own options, in the order of its help screen. The
  // parser adds its help option (--help, -h) after them.
  std::vector<Flag> flags;
  // Every word after the command word is a plain argument, also "--help".
  bool skip_flag_parsing = false;
  Action action;

  bool HasName(std::string_view word) const;
  // The name, then the aliases.
  std::vector<std::string> Names() const;
};

struct App {
  std::string name;
  // One line after the name on the application help.
  std::string usage;
  std::string version;
  // Global options, written before the command word. The parser adds its
  // help and version options after them.
  std::vector<Flag> flags;
  // The parser adds its help command (alias h) after them.
  std::vector<Command> commands;
  // Where screens go; standard output and standard error when empty.
  Writer out;
  Writer err;
};

}  // namespace quenmar::cli
