/*
 * Compares the modification time of one file with the wall clock, and turns Wi-Fi off and on when
 * the file cannot be read or is too old. Check decides, restartWifi acts, and both of its pauses
 * go through interruptedDuring, so a pending interrupt cuts them short. CountRestart carries the
 * back-off from one check to the next.
 */
#include "watcher/ping_watcher.h"

#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "base/files.h"
#include "lib/wifi/wifi.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::watcher {
namespace {

// Seconds from `from` to `to`, with fractions.
double SecondsBetween(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

}  // namespace

PingWatcher::PingWatcher(std::int64_t maxDuration, RestartPauses pauses, std::optional<runtime::Channel<int>> interrupt)
    : MaxDuration(maxDuration), pauses_(pauses), path_(util::PrefixPath(kPingFile)), interrupt_(std::move(interrupt)) {}

void PingWatcher::Check() {
  struct stat info;
  if (::lstat(path_.c_str(), &info) != 0) {
    log::Logf("{}", base::PathError("lstat", path_, errno));
    restartWifi();
    return;
  }
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A time in the future gives a negative age and counts as fresh. With MaxDuration 60, an age of
  // 60.5 restarts and 59.5 does not.
  const double age = SecondsBetween(info.st_mtim, now);
  if (static_cast<double>(MaxDuration) < age) {
    log::Logf("Time out - Lost signal with agent - restart wifi");
    restartWifi();
    return;
  }
  CountRestart = 0;
}

bool PingWatcher::interruptedDuring(base::Duration pause) const {
  if (!interrupt_) {
    std::this_thread::sleep_for(pause);
    return false;
  }
  auto signal = interrupt_->RecvFor(pause);
  if (!signal) return false;
  interrupt_->TrySend(*signal);
  return true;
}

void PingWatcher::restartWifi() {
  if (interrupt_ && interruptedDuring(base::Duration::zero())) return;
  // The switch itself has a time limit; a request that comes during it is
  // seen by the pause at once.
  (void)lib::wifi::SetWifiEnabled(false);
  // Kept for later instead of returning here, which would leave Wi-Fi off.
  const bool interrupted = interruptedDuring(pauses_.wifi_off);
  (void)lib::wifi::SetWifiEnabled(true);
  if (interrupted) {
    log::Logf("Wi-Fi restart interrupted: Wi-Fi switched back on");
    return;
  }
  // Counted before the pause, so the first restart waits one unit.
  if (++CountRestart > kMaxCountRestart) CountRestart = kMaxCountRestart;
  (void)interruptedDuring(CountRestart * pauses_.backoff_unit);
}

}  // namespace quenmar::watcher
