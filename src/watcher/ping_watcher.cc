#include "watcher/ping_watcher.h"

#include <cerrno>
#include <ctime>
#include <thread>

#include <sys/stat.h>

#include "base/files.h"
#include "lib/runner.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::watcher {
namespace {

// Seconds from `from` to `to`, with fractions.
double SecondsBetween(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

}  // namespace

PingWatcher::PingWatcher(std::int64_t maxDuration, RestartPauses pauses)
    : MaxDuration(maxDuration), pauses(pauses), path(util::PrefixPath(kPingFile)) {}

void PingWatcher::Check() {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    log::Logf("{}", base::PathError("lstat", path, errno));
    restartWifi();
    return;
  }
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double age = SecondsBetween(info.st_mtim, now);
  if (static_cast<double>(MaxDuration) < age) {
    log::Logf("Time out - Lost signal with agent - restart wifi");
    restartWifi();
    return;
  }
  CountRestart = 0;
}

void PingWatcher::restartWifi() {
  // A runner without settings: its empty network mode always switches.
  lib::Runner runner;
  (void)runner.SetWifiEnabled(false);
  std::this_thread::sleep_for(pauses.wifiOff);
  (void)runner.SetWifiEnabled(true);
  if (++CountRestart > kMaxCountRestart) CountRestart = kMaxCountRestart;
  std::this_thread::sleep_for(CountRestart * pauses.backoffUnit);
}

}  // namespace quenmar::watcher
