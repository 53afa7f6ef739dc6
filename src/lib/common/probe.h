#pragma once

// The contract between probes and the collector.
//
// Calling order, on which every probe may rely:
//  1. Probes are added before the collector starts; that order fixes the
//     order of every later call and of their columns.
//  2. Start (caller's thread): the collector registers "timestamp", then
//     calls Init of each probe once, in order. During Init, Env().Packages()
//     holds the configured packages and Env().ProcessPIDs() is empty.
//  3. A failed Init is logged and the probe stays: Collect and Shutdown are
//     still called, and must answer with an error, not a crash.
//  4. Each tick (sampling thread): process discovery, then Collect of each
//     probe once, in order. A second Add of one name in a tick is refused
//     and the first value stays; an Add of a name nobody registered is
//     accepted and never written.
//  5. Stop (caller's thread): once the sampling thread has taken the stop
//     signal, Shutdown of each probe once, in order. No Collect runs during
//     or after the Shutdown calls.
//  6. The ProbeEnv returned by Env describes the latest discovery and does
//     not change while the probe runs; ask for it again in each Collect.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runtime/channel.h"
#include "runtime/timer.h"

namespace quenmar::lib::procfs {
class ProcFiles;
}  // namespace quenmar::lib::procfs

namespace quenmar::lib::common {

// The monitored packages and their processes.
class ProbeEnv {
 public:
  virtual ~ProbeEnv() = default;
  // The monitored Android package names, as configured, in order.
  virtual std::span<const std::string> Packages() const = 0;
  // The process ids found by the latest discovery.
  virtual std::span<const std::int32_t> ProcessPIDs() const = 0;
};

// What a probe sees of the collector.
class ProbeCollector {
 public:
  virtual ~ProbeCollector() = default;
  // Records the value of one metric for the current tick.
  virtual base::Status Add(std::string_view metric, std::string_view value) = 0;
  // Registers a metric: a column of the results file.
  virtual base::Status AddMetric(std::string_view metric) = 0;
  virtual const ProbeEnv& Env() const = 0;
  // The files kept open from tick to tick, of the processes of the latest
  // discovery and of the system: a probe asks here for a file before it
  // reads one the old way (open, read, close).
  virtual procfs::ProcFiles& Files() = 0;
};

// One source of metrics.
class Probe {
 public:
  virtual ~Probe() = default;
  // Takes one sample and hands each value to the collector with Add.
  virtual base::Status Collect(ProbeCollector& collector) = 0;
  // Acquires what the probe needs and registers its metrics.
  virtual base::Status Init(ProbeCollector& collector) = 0;
  // Fixed display name, used in log messages.
  virtual std::string_view Name() const = 0;
  // Releases what Init acquired.
  virtual base::Status Shutdown(ProbeCollector& collector) = 0;
};

// The test runner's narrow view of a collector.
class RunnerCollector {
 public:
  virtual ~RunnerCollector() = default;
  virtual base::Status Start() = 0;
  virtual base::Status Stop() = 0;
};

// A periodic clock.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual const runtime::Channel<runtime::SystemTime>& C() const = 0;
  virtual void Stop() = 0;
};

// Values that a probe gathers from one source before adding them as text.
using MeasureTickValues = std::map<std::string, std::int64_t, std::less<>>;

}  // namespace quenmar::lib::common
