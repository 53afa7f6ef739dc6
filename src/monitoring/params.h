#pragma once

// The periods and limits of monitoring mode. The command always runs with
// the defaults; tests shorten them to run whole cycles in a second or two.

#include <chrono>

#include "base/duration.h"

namespace quenmar::monitoring {

struct Params {
  // How often the idle state looks for the start marker.
  base::Duration idle_polling = std::chrono::seconds(5);
  // How often a measure looks for the stop marker.
  base::Duration stop_polling = std::chrono::milliseconds(200);
  // A measure is stopped after this long ("Timeout of 12 hours").
  base::Duration measure_limit = std::chrono::hours(12);
  // Between a signal and the end of the process.
  base::Duration grace = std::chrono::seconds(1);
  // Time limit of the app's monitoring test, given to the runner.
  base::Duration test_timeout = std::chrono::hours(13);
  // The pause of the error state after markers that could not be removed,
  // doubled at each such failure in a row up to error_pause_max.
  base::Duration error_pause = std::chrono::seconds(1);
  base::Duration error_pause_max = std::chrono::minutes(5);
};

}  // namespace quenmar::monitoring
