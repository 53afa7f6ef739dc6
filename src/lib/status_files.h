#pragma once

// The small files in which a test run leaves its state for the host's test
// bench: "test.status" (one word) and "test.duration". Both are replaced
// whole, without a line feed.

#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace quenmar::lib {

inline constexpr std::string_view kTestStatusClean = "clean";
inline constexpr std::string_view kTestStatusRunning = "running";
inline constexpr std::string_view kTestStatusFailed = "failed";
inline constexpr std::string_view kTestStatusSuccess = "success";

// Replaces "test.status" with `word` (0644 for a new file).
base::Status WriteTestStatus(std::string_view word);

// Replaces "test.duration" with the text form of `duration` ("1m30.25s").
base::Status WriteTestDuration(base::Duration duration);

// For a run that fails before its cleaning has written "clean" (a user id
// not found, a probe that cannot be made, ...): "probe.err" gets the
// reason and "test.status" "failed", as for a run that fails later, so that
// a host polling the files never reads the previous run's word. Failures of
// the writes are logged.
void WriteFailureBeforeRun(const base::Error& error);

}  // namespace quenmar::lib
