/*
 * Gives a command action typed access to its option values. Each getter names its type and goes
 * through Lookup, which asks the command's set and then the global one.
 */
#include "cli/context.h"

#include <utility>

namespace quenmar::cli {

Context::Context(const FlagSet& command_flags, const FlagSet& global_flags, cli::Args args,
                 std::vector<std::string> command_line, std::function<base::Status()> show_app_help)
    : command_flags_(command_flags),
      global_flags_(global_flags),
      args_(std::move(args)),
      command_line_(std::move(command_line)),
      show_app_help_(std::move(show_app_help)) {}

template <typename T>
T Context::Lookup(std::string_view name) const {
  const FlagValue* value = command_flags_.Value(name);
  // A command option hides a global one of the same name even when not written, because Value
  // returns defaults too.
  if (value == nullptr) value = global_flags_.Value(name);
  if (value == nullptr) return T();
  // The null result for another alternative is what makes a wrong kind yield T() instead of an
  // exception.
  const T* typed = std::get_if<T>(value);
  return typed == nullptr ? T() : *typed;
}

bool Context::Bool(std::string_view name) const { return Lookup<bool>(name); }

std::string Context::String(std::string_view name) const { return Lookup<std::string>(name); }

std::vector<std::string> Context::StringSlice(std::string_view name) const {
  return Lookup<std::vector<std::string>>(name);
}

std::int64_t Context::Int(std::string_view name) const { return Lookup<std::int64_t>(name); }

base::Duration Context::Duration(std::string_view name) const { return Lookup<base::Duration>(name); }

}  // namespace quenmar::cli
