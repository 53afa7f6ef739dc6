#pragma once

// Durations are signed 64-bit counts of nanoseconds. Their text form is the
// one users see in help screens, log lines and "test.duration": "0s",
// "999ns", "1.5µs", "200ms", "1m30.25s", "2h0m0s".

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenmar::base {

using Duration = std::chrono::nanoseconds;

// The text form of `d`.
std::string FormatDuration(Duration d);

// Reads a possibly signed sequence of decimal numbers, each with an optional
// fraction and a unit ("ns", "us", "µs", "ms", "s", "m", "h"), such as
// "1h2m3.5s"; "0" alone is zero. Anything else fails.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace quenmar::base
