#pragma once

// Detached relaunch: a copy of the program that runs on in a process group
// of its own, with its console in a log file of the work directory, while
// the process that started it ends.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quenmar::action {

// Where the detached copy's standard output and standard error go.
struct BackgroundLog {
  // A file name in the work directory.
  std::string name = "probe.log";
  // Remove the file and create it anew, rather than empty it in place.
  bool remove_first = false;
  // When set, called after the "Executing command: " line and before the
  // log file is opened, for lines of the caller's own that go between.
  std::function<void()> before_open;
};

// Prints "Executing command: " with the command line, starts `command`
// (a bare name is looked up in the PATH directories, a relative path is
// taken from the current directory) with `cmdParams` in the current
// directory, in a new process group, with the null device as input and
// "probe.log" (emptied) as output, lets it go without ever waiting for it,
// and prints "end (background process started)". Nothing is started when
// the log file cannot be opened.
//
// The log is opened for appending, so that when someone empties it while
// the copy writes (cleaning does), the next line goes to its start rather
// than behind a run of zero bytes.
base::Status LaunchProcessInBackground(const std::string& command, const std::vector<std::string>& cmdParams);

// The same with another log file.
base::Status LaunchProcessInBackground(const std::string& command, const std::vector<std::string>& cmdParams,
                                       const BackgroundLog& log);

}  // namespace quenmar::action
