#pragma once

// What the watchdog does after a fault of its loop: count the restart in
// "countRestart.txt", wait, and relaunch itself detached; past ten restarts
// it gives up without a word.

#include <cstdint>
#include <string>
#include <vector>

#include "watchdog/params.h"

namespace quenmar::watchdog {

// The most restarts recorded; the fault after that gives up.
inline constexpr std::int64_t kRestartLimit = 10;

// Reads and removes the count file (missing or unreadable: 0; not a
// decimal integer: 1; otherwise one more than it holds). Above the limit:
// returns. Otherwise writes "Error quenmar - Count restart : N" straight
// to standard output, waits N restart units, writes N back and relaunches
// the watchdog detached with `args`, ignoring the outcome.
void restartAfterFault(const std::vector<std::string>& args, const WatchdogParams& params);

}  // namespace quenmar::watchdog
