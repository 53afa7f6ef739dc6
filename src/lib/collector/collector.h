#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/buffered_writer.h"
#include "base/error.h"
#include "base/files.h"
#include "lib/collector/tick_row.h"
#include "lib/common/probe.h"
#include "lib/common/proc_roots.h"
#include "lib/env/env.h"
#include "runtime/channel.h"
#include "runtime/timer.h"

namespace quenmar::lib::collector {

struct CollectorConfig {
  // Between 10 milliseconds and 10 minutes, both included.
  runtime::Duration Interval{0};
  // Must not be empty.
  std::vector<std::string> Packages;
  std::string OutputCSVPath;
  // The process directory that discovery lists; tests point it elsewhere.
  std::string proc_root = common::kProcRoot;
  // The most descriptors kept open for the files of its processes; by
  // default a share of the limit on open files (procfs::KeptDescriptorBudget).
  std::optional<std::size_t> kept_descriptors;
};

// Start without any probe; compare with ==.
inline const base::Error ErrNoProbes{"no probes has been configured"};

// Samples its probes on a thread of its own at every tick of its clock and
// writes one CSV row per tick: "timestamp" (milliseconds since the epoch)
// first, then the probes' metrics in the order of registration, "0" for a
// metric without a value.
//
// Lifecycle: created (clock already running) -> Start -> Stop, once each.
// AddProbe only before Start.
class Collector final : public common::ProbeCollector, public common::RunnerCollector {
 public:
  // Checks the configuration and starts a clock with its interval.
  static base::Result<std::unique_ptr<Collector>> New(CollectorConfig config);
  // The same checks, with any clock.
  static base::Result<std::unique_ptr<Collector>> newCollector(CollectorConfig config,
                                                               std::unique_ptr<common::Ticker> ticker);

  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  // Stops a collector that is still running.
  ~Collector() override;

  void AddProbe(std::unique_ptr<common::Probe> probe);

  // Opens (creates or empties) the results file, initialises the probes,
  // writes the header and starts sampling.
  base::Status Start() override;
  // Ends sampling after the tick in progress, shuts the probes down,
  // closes the files kept open for sampling, flushes and closes the
  // results file.
  base::Status Stop() override;

  base::Status Add(std::string_view metric, std::string_view value) override;
  base::Status AddMetric(std::string_view metric) override;
  // The latest discovery; it changes only between two ticks.
  const common::ProbeEnv& Env() const override { return env; }
  procfs::ProcFiles& Files() override { return env.Files(); }

 private:
  Collector(CollectorConfig config, std::unique_ptr<common::Ticker> ticker);

  void startRoutine();
  void routine();
  // One tick: discovery, the probes' values, the row.
  void tick(runtime::SystemTime time);
  base::Status collect();
  void collectProbes();
  base::Status writeRow();
  void shutdownProbes();

  CollectorConfig config;
  env::Env env;
  std::vector<std::unique_ptr<common::Probe>> probes;
  // The columns of the results file, in order of registration.
  std::vector<std::string> probeMetrics;
  // Written only by the sampling thread once sampling has started.
  TickRow tickMetricValues;

  runtime::Channel<runtime::Signal> quit;
  runtime::Channel<runtime::Signal> hasQuit;
  // Set by the sampling thread when a tick ran out of memory; read by Stop
  // once that thread has ended.
  bool out_of_memory_ = false;
  base::FileDescriptor probesResultsFile;
  std::unique_ptr<base::BufferedWriter> probesResultsWriter;
  std::unique_ptr<common::Ticker> ticker;
  std::thread sampler_;
};

}  // namespace quenmar::lib::collector
