#pragma once

// What a command action gets from the parser.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/args.h"
#include "cli/flag_set.h"

namespace quenmar::cli {

class Context {
 public:
  // Made by the parser. `command_flags` and `global_flags` must outlive the
  // context; `show_app_help` writes the application help.
  Context(const FlagSet& command_flags, const FlagSet& global_flags, cli::Args args,
          std::vector<std::string> command_line, std::function<base::Status()> show_app_help);

  // Typed lookups by any name of an option: the command's own options
  // first, then the global ones; an option not given yields its default.
  // A name no option has, or an option of another kind, yields the zero
  // value (false, "", empty list, 0, 0s).
  bool Bool(std::string_view name) const;
  std::string String(std::string_view name) const;
  std::vector<std::string> StringSlice(std::string_view name) const;
  std::int64_t Int(std::string_view name) const;
  base::Duration Duration(std::string_view name) const;

  // The command's plain arguments.
  const cli::Args& Args() const { return args_; }
  // The program's whole command line as started (argv[0] first).
  const std::vector<std::string>& CommandLine() const { return command_line_; }
  // Shows the application help on standard output.
  base::Status ShowAppHelp() const { return show_app_help_(); }

 private:
  template <typename T>
  T Lookup(std::string_view name) const;

  const FlagSet& command_flags_;
  const FlagSet& global_flags_;
  cli::Args args_;
  std::vector<std::string> command_line_;
  std::function<base::Status()> show_app_help_;
};

using Action = std::function<base::Status(const Context&)>;

}  // namespace quenmar::cli
