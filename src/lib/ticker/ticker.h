#pragma once

#include <memory>

#include "base/error.h"
#include "lib/common/probe.h"
#include "runtime/channel.h"
#include "runtime/timer.h"

namespace quenmar::lib::ticker {

// A periodic clock over runtime::PeriodicTimer. It runs from its creation:
// ticks fall on the grid creation + k * interval, at most one time point
// waits in C(), and a tick that finds the place taken is dropped.
class Ticker final : public common::Ticker {
 public:
  // `interval` must be positive.
  explicit Ticker(runtime::Duration interval);

  const runtime::Channel<runtime::SystemTime>& C() const override { return c_; }
  // Ends the ticks; a time point already waiting stays in C().
  void Stop() override { ticker_.Stop(); }

 private:
  runtime::PeriodicTimer ticker_;
  runtime::Channel<runtime::SystemTime> c_;
};

// Starts a ticker; fails for an interval that is not positive.
base::Result<std::unique_ptr<Ticker>> New(runtime::Duration interval);

}  // namespace quenmar::lib::ticker
