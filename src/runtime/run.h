#pragma once

// Starting a child and waiting for it to end, in one call.

#include <functional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "runtime/channel.h"
#include "runtime/process.h"

namespace quenmar::runtime {

// What RunProcess does besides starting and waiting.
struct RunOptions {
  // When set, receives the child's standard output (the child's own
  // stdout_fd is not used then), read to its end before the wait.
  std::string* output = nullptr;

  // When set, a value received here before the child ends stops it: its
  // process group gets SIGTERM, and SIGKILL when it has not ended
  // `stop_limit` later. The child is waited for all the same.
  const Channel<int>* stop = nullptr;
  // Receives the value taken from `stop`; may be null.
  int* stopped_by = nullptr;
  base::Duration stop_limit{};
  // Told as SIGTERM, then SIGKILL, goes out, for the caller's log.
  std::function<void()> on_terminate;
  std::function<void()> on_kill;
};

// Starts `child` (see StartProcess) and waits for it to end. Fails with the
// start failure, "wait: <reason>", the child's end state when it does not
// exit with status 0 ("exit status 1", "signal: terminated"), or else the
// failure to read its output ("read pipe: <reason>").
base::Status RunProcess(ChildProcess child, const RunOptions& options = {});

}  // namespace quenmar::runtime
