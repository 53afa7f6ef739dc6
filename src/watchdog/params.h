#pragma once

// What a watchdog run needs besides its handlers: the program to relaunch
// and the pauses of its loop, which tests shorten.

#include <chrono>
#include <string>

#include "base/duration.h"

namespace quenmar::watchdog {

struct WatchdogParams {
  // The program's own path as it was started (argv[0]): what a relaunch
  // starts.
  std::string program;
  // Between two looks for the job and stop files.
  base::Duration poll_period = std::chrono::seconds(5);
  // Before a job file is read, so that the host has finished writing it.
  base::Duration before_job = std::chrono::seconds(1);
  // The crash guard waits this many times the restart count before a
  // relaunch.
  base::Duration restart_unit = std::chrono::seconds(6);
};

}  // namespace quenmar::watchdog
