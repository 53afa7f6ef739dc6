#pragma once

// The watchdog's state machine: watching for the host's job and stop
// files (with the handlers running), running a job, and stopped.

#include <memory>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "runtime/channel.h"
#include "watchdog/params.h"
#include "watcher/handler.h"

namespace quenmar::watchdog {

// The context of one watchdog run.
struct AndroidWatchdog {
  // Started on each entry into the watching state, stopped on leaving it.
  std::vector<watcher::Handler> Handlers;
  WatchdogParams params;
  // Gets the termination requests (SIGINT, SIGTERM) once registered.
  runtime::Channel<int> signals{1};
  // The request taken from signals by a state, 0 while none: the watchdog
  // then ends.
  int caught_signal = 0;

  // Waits `pause` unless a termination request comes first; true then.
  bool interruptedDuring(base::Duration pause);

  // Throws watcher::TickFault for a handler with a Tick below 1.
  void startHandlers();
  // Waits for each handler's check in progress, if any.
  void stopHandlers();
};

class IState {
 public:
  virtual ~IState() = default;
  virtual std::string_view Name() const = 0;
  // Does the state's work and returns the next state.
  virtual std::unique_ptr<IState> Run() = 0;
};

inline constexpr std::string_view kWatchingName = "watching";
inline constexpr std::string_view kRunningName = "running";
inline constexpr std::string_view kStoppedName = "stopped";

// Starts the handlers, then looks for "job.txt" and "stop.txt" at once and
// every poll period; a job goes first. A termination request ends the
// watching (the stopped state comes next, with caught_signal set).
class WatchingState : public IState {
 public:
  explicit WatchingState(AndroidWatchdog& watchdog) : Watchdog(watchdog) {}
  std::string_view Name() const override { return kWatchingName; }
  std::unique_ptr<IState> Run() override;

  AndroidWatchdog& Watchdog;
};

// Stops the handlers, reads the job and runs it; failures are printed.
// Back to watching afterwards. Throws EmptyJobFault for an empty job file.
class RunningState : public IState {
 public:
  explicit RunningState(AndroidWatchdog& watchdog) : Watchdog(watchdog) {}
  std::string_view Name() const override { return kRunningName; }
  std::unique_ptr<IState> Run() override;

  AndroidWatchdog& Watchdog;
};

// Removes "stop.txt" and stops the handlers.
class StoppedState : public IState {
 public:
  explicit StoppedState(AndroidWatchdog& watchdog) : Watchdog(watchdog) {}
  std::string_view Name() const override { return kStoppedName; }
  std::unique_ptr<IState> Run() override;

  AndroidWatchdog& Watchdog;
};

}  // namespace quenmar::watchdog
