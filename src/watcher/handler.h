#pragma once

// Drives one watcher: a checking task calls Check every Tick seconds
// between Start and Stop.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

#include "runtime/channel.h"
#include "runtime/timer.h"
#include "watcher/watcher.h"

namespace quenmar::watcher {

// Thrown by Handler::Start for a Tick below 1: a fault of the caller, for
// the watchdog's crash guard.
class TickFault : public std::invalid_argument {
 public:
  explicit TickFault(std::int64_t tick);
};

class Handler {
 public:
  // Seconds between two checks; at least 1.
  std::int64_t Tick = 0;
  std::shared_ptr<IWatcher> Watcher;

  Handler() = default;
  Handler(std::int64_t tick, std::shared_ptr<IWatcher> watcher);
  Handler(Handler&&) = default;
  Handler& operator=(Handler&&) = delete;
  // A handler dropped while started leaves its task idle: its clock is
  // gone, so no further check starts.
  ~Handler();

  // Makes a new clock of Tick seconds and a new stop channel and starts the
  // checking task; returns at once. The first check comes Tick seconds
  // later. Throws TickFault when Tick is below 1 (nothing is started).
  // Only on a handler that is not started.
  void Start();

  // Hands a stop request to the checking task and returns once the task has
  // taken it, which waits for a check in progress (but not for the tick
  // held back during it). Does nothing on a handler that is not started.
  void Stop();

 private:
  // The checking task: one check per tick until a stop request. While a
  // check runs, the clock holds back at most one tick; a stop request
  // pending when a check returns is taken before it.
  static void run(std::shared_ptr<IWatcher> watcher, runtime::Channel<runtime::SystemTime> ticks,
                  runtime::Channel<runtime::Signal> stop);

  std::unique_ptr<runtime::PeriodicTimer> ticker;
  runtime::Channel<runtime::Signal> stop;
  std::thread task_;
};

}  // namespace quenmar::watcher
