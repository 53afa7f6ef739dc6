#pragma once

// An interrupt, termination or quit signal caught while a test run is in
// progress, so that the run can end in order (instrumentation stopped,
// Wi-Fi back on, final status written) before the process ends by that
// signal as it would have without us.

#include "base/duration.h"
#include "runtime/channel.h"

namespace quenmar::lib {

class Interruption {
 public:
  // From now on SIGINT, SIGTERM and SIGQUIT no longer end the process;
  // they are kept here.
  Interruption();
  // Gives the signals their default reaction back (unless someone else
  // still catches them).
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // The first signal received so far, 0 when none; never waits.
  int Signal();

  // Waits up to `duration` for a signal (not at all when one has come
  // already); returns it, or 0 when the time passed first.
  int WaitFor(base::Duration duration);

  // Gets a value at each signal: for a command to give up on, as the
  // cancel channel of util::SimpleExecWithTimeout.
  const runtime::Channel<int>& Cancel() const { return cancel_; }

 private:
  runtime::Channel<int> signals_{1};
  runtime::Channel<int> cancel_{1};
  int received_ = 0;
};

// Ends the process by `signal` with the signal's default reaction, as if it
// had never been caught.
[[noreturn]] void EndWithSignal(int signal);

}  // namespace quenmar::lib
