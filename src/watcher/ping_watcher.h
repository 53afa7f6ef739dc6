#pragma once

// Watches the ping file that the host keeps refreshing in the work
// directory: when it grows too old (or is missing), the link to the host is
// taken as lost and Wi-Fi is switched off and on, with a pause after each
// restart that grows while the ping file stays stale.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/duration.h"
#include "runtime/channel.h"
#include "watcher/watcher.h"

namespace quenmar::watcher {

// The pauses of a Wi-Fi restart; tests shorten them.
struct RestartPauses {
  // Between switching Wi-Fi off and on again.
  base::Duration wifi_off = std::chrono::seconds(5);
  // After a restart, CountRestart times this.
  base::Duration backoff_unit = std::chrono::minutes(1);
};

// The ping file's name in the work directory.
inline constexpr const char* kPingFile = "ping.txt";

// The most restarts counted; the back-off stops growing there.
inline constexpr int kMaxCountRestart = 10;

class PingWatcher : public IWatcher {
 public:
  // A value arriving in `interrupt` (a termination request) ends a restart
  // early: Wi-Fi, once switched off, is switched back on at once, and the
  // back-off pause is skipped. The value is put back for whoever else
  // waits for it.
  explicit PingWatcher(std::int64_t maxDuration, RestartPauses pauses = {},
                       std::optional<runtime::Channel<int>> interrupt = std::nullopt);

  // Reads the ping file's own modification time (a symbolic link is not
  // followed). Missing, unreadable or older than MaxDuration seconds:
  // restarts Wi-Fi. Otherwise sets CountRestart back to 0.
  void Check() override;

  // The greatest accepted age of the ping file, in seconds. Set by the
  // constructor; nothing writes it afterwards.
  std::int64_t MaxDuration = 0;
  // Restarts since the last check that found a fresh ping file, at most
  // kMaxCountRestart. Only the checking task touches it while a handler
  // runs.
  int CountRestart = 0;

 private:
  // Wi-Fi off, pause, Wi-Fi on, then CountRestart back-off units.
  void restartWifi();

  // Waits `pause` unless interrupted; true when interrupted.
  bool interruptedDuring(base::Duration pause) const;

  RestartPauses pauses_;
  std::string path_;
  std::optional<runtime::Channel<int>> interrupt_;
};

}  // namespace quenmar::watcher
