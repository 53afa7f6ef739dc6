#pragma once

// The host's jobs: "job.txt" names one program and its arguments, a line
// each; the job runs with its output in "watchdogJob.log".

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "runtime/channel.h"

namespace quenmar::watchdog {

// Thrown by launchJob for a job without any line: a fault for the crash
// guard.
class EmptyJobFault : public std::logic_error {
 public:
  EmptyJobFault() : std::logic_error("empty job command") {}
};

// The largest "job.txt" that is read: far more than any command line (the
// kernel limits a program's arguments to about 128 KiB per argument and a
// few MiB in all), small enough that the job's elements take a few MiB of
// memory however the file is cut into lines.
inline constexpr std::size_t kMaxJobFileSize = 256 * 1024;

// Reads "job.txt", one element per line in file order (an empty file fails
// with "job file <path> is empty"): a line ends at a
// line feed, a carriage return right before it is dropped, the last line
// needs no line feed and an empty line gives an empty element. Lines may
// be of any length. A file larger than kMaxJobFileSize is refused unread
// beyond that size: "job file <path> too large: more than 262144 bytes".
// The file is removed on every path, also when it cannot be opened or read.
base::Result<std::vector<std::string>> getJobCommand();

// Runs the first element (looked up in the PATH directories when it holds
// no slash) with the others as arguments, no shell, no input, standard
// output and error into "watchdogJob.log" (created or emptied, 0666), and
// waits for it. Fails with the log's open error (nothing runs), the start
// error, or "exit status N" / "signal: ..." for an unsuccessful end.
// Throws EmptyJobFault for an empty list.
//
// With `stop`, a value arriving there while the job runs (a termination
// request) is put into `stoppedBy`, and the job's process group gets SIGTERM
// so that it ends in order; after kJobStopLimit it gets SIGKILL. Returns
// once the job has ended.
base::Status launchJob(const std::vector<std::string>& jobCommand, const runtime::Channel<int>* stop = nullptr,
                       int* stoppedBy = nullptr);

// How long a job asked to stop may take to end before it is killed.
inline constexpr base::Duration kJobStopLimit = std::chrono::seconds(30);

}  // namespace quenmar::watchdog
