#pragma once

// The periods and limits of monitoring mode. The command always runs with
// the defaults; tests shorten them to run whole cycles in a second or two.

#include <chrono>

#include "base/duration.h"

namespace quenmar::monitoring {

struct Params {
  // How often the idle state looks for the start marker.
  base::Duration IdlePolling = std::chrono::seconds(5);
  // How often a measure looks for the stop marker.
  base::Duration StopPolling = std::chrono::milliseconds(200);
  // A measure is stopped after this long ("Timeout of 12 hours").
  base::Duration MeasureLimit = std::chrono::hours(12);
  // Between a signal and the end of the process.
  base::Duration Grace = std::chrono::seconds(1);
  // Time limit of the app's monitoring test, given to the runner.
  base::Duration TestTimeout = std::chrono::hours(13);
  // The pause of the error state after markers that could not be removed,
  // doubled at each such failure in a row up to ErrorPauseMax.
  base::Duration ErrorPause = std::chrono::seconds(1);
  base::Duration ErrorPauseMax = std::chrono::minutes(5);
};

}  // namespace quenmar::monitoring
