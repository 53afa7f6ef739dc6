/*
 * Decides what the watchdog does next from the job file, the stop file and termination requests.
 * Each state's Run works on the shared AndroidWatchdog and returns the state to follow. Watching
 * starts the handlers and leads to running or stopped; the other two stop them, and running leads
 * back to watching unless a request came.
 */
#include "watchdog/states.h"

#include <cerrno>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "base/files.h"
#include "log/log.h"
#include "util/paths.h"
#include "watchdog/files.h"
#include "watchdog/job.h"

namespace quenmar::watchdog {
namespace {

// Whether the status of `path` says "no such file or directory"; any other
// outcome, a failure included, counts as present.
bool DoesNotExist(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

void AndroidWatchdog::startHandlers() {
  for (watcher::Handler& handler : Handlers) handler.Start();
}

void AndroidWatchdog::stopHandlers() {
  // Stop returns at once for a handler that is not running, so going from running to stopped may
  // call this twice.
  for (watcher::Handler& handler : Handlers) handler.Stop();
}

bool AndroidWatchdog::interruptedDuring(base::Duration pause) {
  // Nothing is received when the pause runs out, and caught_signal then keeps its value, so an
  // earlier request still counts.
  if (auto signal = signals.RecvFor(pause)) caught_signal = *signal;
  return caught_signal != 0;
}

std::unique_ptr<IState> WatchingState::Run() {
  Watchdog.startHandlers();
  const std::string job = util::PrefixPath(kJobFile);
  const std::string stop = util::PrefixPath(kStopFile);
  while (true) {
    if (!DoesNotExist(job)) return std::make_unique<RunningState>(Watchdog);
    if (!DoesNotExist(stop)) return std::make_unique<StoppedState>(Watchdog);
    if (Watchdog.interruptedDuring(Watchdog.params.poll_period)) return std::make_unique<StoppedState>(Watchdog);
  }
}

std::unique_ptr<IState> RunningState::Run() {
  Watchdog.stopHandlers();
  // A request during this pause leaves the job file unread and in place.
  if (Watchdog.interruptedDuring(Watchdog.params.before_job)) return std::make_unique<StoppedState>(Watchdog);
  if (auto command = getJobCommand(); !command) {
    log::Logf("{}", command.error());
  } else if (base::Status ran = launchJob(*command, &Watchdog.signals, &Watchdog.caught_signal); !ran) {
    log::Logf("{}", ran.error());
  }
  if (Watchdog.caught_signal != 0) return std::make_unique<StoppedState>(Watchdog);
  return std::make_unique<WatchingState>(Watchdog);
}

std::unique_ptr<IState> StoppedState::Run() {
  if (base::Status removed = base::RemoveFile(util::PrefixPath(kStopFile)); !removed) {
    log::Logf("{}", removed.error());
  }
  Watchdog.stopHandlers();
  return std::make_unique<StoppedState>(Watchdog);
}

}  // namespace quenmar::watchdog
