/*
 * Runs the watchdog's state machine on the calling thread, and starts a program detached as a new
 * watchdog. The loop runs one state, looks at caught_signal, then makes the returned state the
 * current one. A standard exception leaves the loop for restartAfterFault. SIGINT and SIGTERM go
 * to the channel the states wait on, and StopSignals ends that before each return.
 */
#include "watchdog/launch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "action/background.h"
#include "base/files.h"
#include "lib/interruption.h"
#include "log/log.h"
#include "runtime/signals.h"
#include "watchdog/crash_guard.h"
#include "watchdog/direct_output.h"
#include "watchdog/files.h"
#include "watchdog/states.h"

namespace quenmar::watchdog {

base::Status LaunchWatchDog(std::vector<watcher::Handler> handlers, const std::vector<std::string>& args,
                            const WatchdogParams& params) {
  AndroidWatchdog watchdog{std::move(handlers), params};
  runtime::NotifySignals(watchdog.signals, {SIGINT, SIGTERM});
  log::Logf("Watchdog mode launch");
  try {
    std::unique_ptr<IState> current = std::make_unique<WatchingState>(watchdog);
    while (true) {
      std::unique_ptr<IState> next = current->Run();
      // Looked at before `next` is used: the stopped state returned after a request is not run, so
      // a stop file stays in place.
      if (watchdog.caught_signal != 0) {
        // A check in progress (a Wi-Fi restart) sees the request too and
        // switches Wi-Fi back on before the handler stops.
        log::Logf("Caught signal: {}", runtime::SignalName(watchdog.caught_signal));
        watchdog.stopHandlers();
        runtime::StopSignals(watchdog.signals);
        lib::EndWithSignal(watchdog.caught_signal);
      }
      log::Logf("state switch mode {} to {}", current->Name(), next->Name());
      if (next->Name() == kStoppedName) {
        (void)next->Run();
        // The stopped state returns another stopped state, so the loop must be left here.
        break;
      }
      current = std::move(next);
    }
  } catch (const std::exception&) {
    runtime::StopSignals(watchdog.signals);
    restartAfterFault(args, params);
    return base::Ok();
  }
  runtime::StopSignals(watchdog.signals);
  return base::Ok();
}

base::Status LaunchWatchDogBackground(const std::string& program, const std::vector<std::string>& cmdParams) {
  log::Logf("start-background");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(base::SyscallError("getwd", errno));

  std::vector<std::string> words;
  words.reserve(cmdParams.size() + 1);
  // This is an argument, not the program's own name: "echo" started this way prints it.
  words.emplace_back("watchdog");
  words.insert(words.end(), cmdParams.begin(), cmdParams.end());

  action::BackgroundLog log{
      .name = kWatchdogLogFile,
      .remove_first = true,
      .before_open =
          [&] {
            writeDirectLine(program);
            writeDirectLine(fmt::format("[{}]", fmt::join(words, " ")));
          },
  };
  return action::LaunchProcessInBackground(program, words, log);
}

}  // namespace quenmar::watchdog
