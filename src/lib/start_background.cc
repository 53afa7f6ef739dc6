/*
 * Relaunches the program in the background with the command's plain arguments placed after
 * "start". StartBackground handles the case without arguments itself; otherwise
 * StartBackgroundService goes through its checks first, so a failed check returns its error before
 * anything is launched.
 */
#include "lib/start_background.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

#include "action/background.h"
#include "base/files.h"
#include "lib/run_lock.h"
#include "log/log.h"

namespace quenmar::lib {

base::Status StartBackgroundService(const std::string& program, const std::vector<std::string>& cmdParams) {
  log::Logf("start-background");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(base::SyscallError("getwd", errno));
  // The copy takes the lock itself; refused here already, the running one's
  // console log stays as it is.
  if (base::Status unlocked = RunLock::CheckFree(); !unlocked) return unlocked;
  // Arguments {"a", "b"} become {"start", "a", "b"}, hence the one extra slot reserved.
  std::vector<std::string> words;
  words.reserve(cmdParams.size() + 1);
  words.emplace_back("start");
  words.insert(words.end(), cmdParams.begin(), cmdParams.end());
  return action::LaunchProcessInBackground(program, words);
}

base::Status StartBackground(const cli::Context& context) {
  if (context.Args().Len() > 0) {
    const auto& commandLine = context.CommandLine();
    return StartBackgroundService(commandLine.empty() ? std::string() : commandLine.front(), context.Args().Slice());
  }
  // A failure to show the help is only logged, so the caller still gets the error about the
  // arguments.
  if (base::Status shown = context.ShowAppHelp(); !shown) {
    log::Logf("Error while showing help: {}", shown.error().message());
  }
  return base::Fail("no arguments provided");
}

}  // namespace quenmar::lib
