#pragma once

// The watchdog's files in the work directory.

namespace quenmar::watchdog {

// Dropped by the host: one job, the program and then one argument a line.
inline constexpr const char* kJobFile = "job.txt";
// Dropped by the host: ends the watchdog.
inline constexpr const char* kStopFile = "stop.txt";
// Standard output and error of the latest job.
inline constexpr const char* kJobLogFile = "watchdogJob.log";
// The crash guard's restart count, in decimal without line end.
inline constexpr const char* kCountRestartFile = "countRestart.txt";
// Console of a watchdog started detached.
inline constexpr const char* kWatchdogLogFile = "watchdog.log";

}  // namespace quenmar::watchdog
