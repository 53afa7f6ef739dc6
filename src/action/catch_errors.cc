/*
 * Decides at each call, from the context's flag, whether the wrapped action runs in this process
 * or a detached copy is started. The copy's words come from relaunchWords, which drops the option,
 * so the copy runs the action instead of relaunching once more.
 */
#include "action/catch_errors.h"

#include <string_view>
#include <utility>

#include "action/background.h"
#include "log/log.h"

namespace quenmar::action {
namespace {

// Whether an option word before the command word is the relaunch option:
// one or two dashes, the name or its alias, and maybe "=value".
bool IsRelaunchOption(std::string_view word) {
  // The caller passes only words of at least two characters that begin with a dash, so there is
  // always enough to remove.
  word.remove_prefix(word.starts_with("--") ? 2 : 1);
  word = word.substr(0, word.find('='));
  return word == "start-background" || word == "sb";
}

}  // namespace

std::vector<std::string> relaunchWords(const std::vector<std::string>& commandLine) {
  std::vector<std::string> words;
  if (commandLine.empty()) return words;
  words.reserve(commandLine.size() - 1);
  bool options = true;  // still before the command word
  for (std::size_t i = 1; i < commandLine.size(); ++i) {
    const std::string& word = commandLine[i];
    if (options) {
      // A lone "-" ends the options just as "--" or the command word does, and whichever ends them
      // is itself kept.
      if (word == "--" || word.size() < 2 || word.front() != '-') {
        options = false;
      } else if (IsRelaunchOption(word)) {
        continue;
      }
    }
    words.push_back(word);
  }
  return words;
}

cli::Action CatchErrors(cli::Action action, std::function<base::Status()> beforeRelaunch) {
  return [action = std::move(action),
          beforeRelaunch = std::move(beforeRelaunch)](const cli::Context& context) -> base::Status {
    if (!context.Bool("start-background")) {
      log::Logf("The action is launched");
      return action(context);
    }
    log::Logf("Launch action in background mode");
    if (beforeRelaunch) {
      if (base::Status ready = beforeRelaunch(); !ready) return ready;
    }
    const auto& commandLine = context.CommandLine();
    return LaunchProcessInBackground(commandLine.empty() ? std::string() : commandLine.front(),
                                     relaunchWords(commandLine));
  };
}

}  // namespace quenmar::action
