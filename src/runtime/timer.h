#pragma once

// One-shot and periodic timers. Both deliver the wall-clock time at which
// they fired into a channel of capacity 1; a tick that finds the place taken
// is dropped, never queued. One service thread, started on first use, runs
// every timer of the process.

#include <chrono>
#include <cstdint>

#include "runtime/channel.h"

namespace quenmar::runtime {

using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Fires once, `delay` after its creation.
class Timer {
 public:
  explicit Timer(Duration delay);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  const Channel<SystemTime>& C() const { return channel_; }

  // Prevents the timer from firing; true when it had not fired yet. A time
  // point already delivered stays in the channel.
  bool Stop();

 private:
  Channel<SystemTime> channel_{1};
  std::uint64_t id_;
};

// Fires on the grid creation + k * interval (k = 1, 2, ...). A tick that is
// due while the previous time point is still waiting is dropped, so a slow
// reader finds at most one old time point and the next one at the next grid
// point: no burst of catch-up ticks.
class PeriodicTimer {
 public:
  // `interval` must be positive; otherwise std::invalid_argument is thrown.
  explicit PeriodicTimer(Duration interval);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  const Channel<SystemTime>& C() const { return channel_; }

  // Ends the ticks; once it returns no new time point arrives. A time point
  // already waiting stays in the channel.
  void Stop();

 private:
  Channel<SystemTime> channel_{1};
  std::uint64_t id_;
};

}  // namespace quenmar::runtime
