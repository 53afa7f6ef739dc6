#pragma once

// Runs a device tool as a child process and hands back everything it
// printed (standard output and standard error through one pipe, in the order
// written) together with a classified outcome. Never ends the process; an
// exception inside is turned into an error.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "runtime/channel.h"

namespace quenmar::util {

struct CommandOutput {
  std::string output;
  // Failure texts: "Exit code error: %d" (exit status, -1 for a signal),
  // "Command error: %v" (not started, or waiting failed), "Timeout (%d)"
  // (the limit in nanoseconds).
  base::Status status;
  // Set when the time limit, or a cancel request, ended the wait for the
  // child.
  bool timed_out = false;
  bool canceled = false;
};

// `command` + " '" + args joined by "' '" + "'": svc 'wifi' 'enable'.
std::string CommandLineText(std::string_view command, const std::vector<std::string>& args);

// How long the output is still read once the child has ended while
// something it left running keeps the pipe open.
inline constexpr base::Duration kDrainLimit = std::chrono::milliseconds(500);

// Runs the child (standard input: the null device) and waits for it; the
// run ends when the child ends (see kDrainLimit).
CommandOutput SimpleExec(std::string_view command, const std::vector<std::string>& args);

// Sees each piece of a child's output as it is read, on the task that reads
// it, before the piece joins the output handed back. It may throw
// std::bad_alloc only (the run then fails as when the output does not fit
// in memory), and it is never called once SimpleExecWithTimeout has
// returned.
using OutputObserver = std::function<void(std::string_view piece)>;

// The same, but gives up after `timeout`: the child itself (not its group)
// gets SIGKILL and is not waited for; its late result is dropped.
// With `cancel`, it also gives up as soon as a value arrives there (the
// value is taken): the child is killed the same way and the failure is
// "Canceled". With `observer`, the output is shown to it while it arrives.
CommandOutput SimpleExecWithTimeout(std::string_view command, const std::vector<std::string>& args,
                                    base::Duration timeout, const runtime::Channel<int>* cancel = nullptr,
                                    OutputObserver observer = {});

}  // namespace quenmar::util
