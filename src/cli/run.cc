/*
 * Takes a command line through two rounds of parsing and ends in an action or a screen. The global
 * flags are parsed first, up to the command word; the words after it are parsed against that
 * command's flags, unless the command skips parsing. A Runner is built for one call and holds the
 * writers and the command and flag lists, extended with the built-in help and version entries.
 * Usage errors print their message and the matching help screen before they are returned, while an
 * action's failure is returned without a screen.
 */
#include "cli/run.h"

#include <span>
#include <string_view>
#include <utility>

#include "cli/help.h"

namespace quenmar::cli {
namespace {

// The last element of a path, as the program's name on help screens.
std::string BaseName(std::string_view path) {
  // An empty path gives ".", "/x/y/" loses its trailing slash and gives "y", and "//" shrinks to
  // "/".
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Has no action: RunCommand recognises this entry by its address and calls ShowHelpTopic instead.
Command HelpCommand() {
  Command help;
  help.name = "help";
  help.aliases = {"h"};
  help.usage = "Shows a list of commands or help for one command";
  help.args_usage = "[command]";
  return help;
}

std::vector<Flag> WithHelpFlag(const std::vector<Flag>& flags) {
  std::vector<Flag> all = flags;
  all.push_back(HelpFlag());
  return all;
}

bool IsTrue(const FlagSet& set, std::string_view name) {
  const FlagValue* value = set.Value(name);
  return value != nullptr && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

// Serves one Run call. It keeps references to both arguments, so they must outlive it.
class Runner {
 public:
  Runner(const App& app, const std::vector<std::string>& command_line)
      : app_(app),
        command_line_(command_line),
        help_name_(BaseName(command_line.empty() ? std::string_view() : command_line.front())),
        out_(app.out ? app.out : StandardOutput()),
        err_(app.err ? app.err : StandardError()),
        commands_(app.commands),
        global_flags_(app.flags) {
    // Must stay the last element, since RunCommand takes commands_.back() for the help command. An
    // application command that answers to "help" or "h" is found first and wins that name.
    commands_.push_back(HelpCommand());
    global_flags_.push_back(HelpFlag());
    global_flags_.push_back(VersionFlag());
  }

  base::Result<int> Run() {
    FlagSet global(global_flags_);
    std::span<const std::string> words(command_line_);
    if (!words.empty()) words = words.subspan(1);
    const base::Status parsed = global.Parse(words);
    // Checked before the parse result, so when a line has both faults the two-forms error is the
    // one reported.
    if (auto two_forms = global.CheckTwoForms(); !two_forms) {
      Show(two_forms.error().message() + "\n");
      Show(AppHelpText());
      return std::unexpected(two_forms.error());
    }
    if (!parsed) {
      Show("Incorrect Usage. " + parsed.error().message() + "\n\n");
      Show(AppHelpText());
      return std::unexpected(parsed.error());
    }
    // Help is tested before version, so "--help --version" shows the help screen; both win over a
    // command word that follows.
    if (IsTrue(global, "help")) {
      Show(AppHelpText());
      return 0;
    }
    if (IsTrue(global, "version")) {
      Show(VersionLine(app_));
      return 0;
    }
    const auto& rest = global.Rest();
    if (rest.empty()) {
      Show(AppHelpText());
      return 0;
    }
    const Command* command = FindCommand(rest.front());
    if (command == nullptr) return NoHelpTopic(rest.front());
    return RunCommand(*command, global, std::span<const std::string>(rest).subspan(1));
  }

 private:
  base::Result<int> RunCommand(const Command& command, const FlagSet& global, std::span<const std::string> words) {
    // The words go to the action untouched, even "--help", with an empty flag set in place of the
    // command's own.
    if (command.skip_flag_parsing) {
      const FlagSet none(std::vector<Flag>{});
      return RunAction(command, none, global, std::vector<std::string>(words.begin(), words.end()));
    }
    FlagSet own(WithHelpFlag(command.flags));
    const base::Status parsed = own.Parse(words);
    if (auto two_forms = own.CheckTwoForms(); !two_forms) {
      Show(two_forms.error().message() + "\n\n");
      Show(CommandHelp(command, help_name_, own.flags()));
      return std::unexpected(two_forms.error());
    }
    if (!parsed) {
      Show("Incorrect Usage: " + parsed.error().message() + "\n\n");
      Show(CommandHelp(command, help_name_, own.flags()));
      return std::unexpected(parsed.error());
    }
    if (IsTrue(own, "help")) {
      Show(CommandHelp(command, help_name_, own.flags()));
      return 0;
    }
    // Compares addresses, not names, which works because FindCommand returns pointers into
    // commands_ and the vector does not change after construction.
    if (&command == &commands_.back()) return ShowHelpTopic(own.Rest());
    return RunAction(command, own, global, own.Rest());
  }

  base::Result<int> RunAction(const Command& command, const FlagSet& own, const FlagSet& global,
                              std::vector<std::string> args) {
    if (!command.action) return 0;
    // The callback hands back the writer's status, unlike Show, so an action can fail when the
    // screen cannot be written.
    const Context context(own, global, cli::Args(std::move(args)), command_line_,
                          [this] { return out_(AppHelpText()); });
    QUENMAR_RETURN_IF_ERROR(command.action(context));
    return 0;
  }

  // The help command: the application help, or the help of the command
  // named by the first word, without the command's help option.
  base::Result<int> ShowHelpTopic(const std::vector<std::string>& topics) {
    if (topics.empty()) {
      Show(AppHelpText());
      return 0;
    }
    const Command* command = FindCommand(topics.front());
    if (command == nullptr) return NoHelpTopic(topics.front());
    Show(CommandHelp(*command, help_name_, command->flags));
    return 0;
  }

  base::Result<int> NoHelpTopic(std::string_view word) {
    (void)err_("No help topic for '" + std::string(word) + "'\n");
    // A value, not an error: the caller gets status 3 and has no failure to report.
    return kNoHelpTopicStatus;
  }

  const Command* FindCommand(std::string_view word) const {
    for (const auto& command : commands_) {
      if (command.HasName(word)) return &command;
    }
    return nullptr;
  }

  std::string AppHelpText() const { return AppHelp(app_, help_name_, commands_, global_flags_); }

  // Screens are best effort, like console lines.
  void Show(std::string_view text) const { (void)out_(text); }

  const App& app_;
  const std::vector<std::string>& command_line_;
  const std::string help_name_;
  const Writer out_;
  const Writer err_;
  std::vector<Command> commands_;   // the application's, then the help command
  std::vector<Flag> global_flags_;  // the application's, then help and version
};

}  // namespace

base::Result<int> Run(const App& app, const std::vector<std::string>& command_line) {
  return Runner(app, command_line).Run();
}

}  // namespace quenmar::cli
