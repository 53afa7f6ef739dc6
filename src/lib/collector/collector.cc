/*
 * Samples a set of probes at the ticks of a clock and appends their values as rows to a CSV file.
 * Start opens the file, lets the probes register columns, writes the header and then launches the
 * sampling thread. There a tick refreshes discovery, runs the probes, which hand values back
 * through Add, and buffers the row. The threads share probes and columns without a lock, so
 * columns must be registered before the launch, and Stop touches the probes only after the thread
 * has taken its quit signal.
 */
#include "lib/collector/collector.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "base/files.h"
#include "lib/common/add_number.h"
#include "lib/ticker/ticker.h"
#include "log/log.h"
#include "runtime/select.h"

namespace quenmar::lib::collector {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTimestamp = "timestamp";

base::Status checkConfig(const CollectorConfig& config) {
  if (config.Packages.empty()) return base::Fail("no package set for monitoring");
  if (config.Interval < 10ms || config.Interval > 10min) {
    return base::Fail("interval duration must be within [10ms ; 10m]");
  }
  return base::Ok();
}

}  // namespace

base::Result<std::unique_ptr<Collector>> Collector::New(CollectorConfig config) {
  // Must come before the clock is made, so that no ticker is built with an interval out of range.
  QUENMAR_RETURN_IF_ERROR(checkConfig(config));
  auto clock = ticker::New(config.Interval);
  QUENMAR_RETURN_IF_ERROR(clock);
  return newCollector(std::move(config), std::move(*clock));
}

base::Result<std::unique_ptr<Collector>> Collector::newCollector(CollectorConfig config,
                                                                 std::unique_ptr<common::Ticker> ticker) {
  QUENMAR_RETURN_IF_ERROR(checkConfig(config));
  return std::unique_ptr<Collector>(new Collector(std::move(config), std::move(ticker)));
}

// The members are read through this->config because the parameter has already been moved from;
// this relies on config being declared before env.
Collector::Collector(CollectorConfig config, std::unique_ptr<common::Ticker> ticker)
    : config(std::move(config)),
      env(this->config.Packages, this->config.proc_root, this->config.kept_descriptors),
      ticker(std::move(ticker)) {}

Collector::~Collector() {
  // Destroying a std::thread that is still joinable would terminate the process.
  if (sampler_.joinable()) (void)Stop();
}

void Collector::AddProbe(std::unique_ptr<common::Probe> probe) { probes.push_back(std::move(probe)); }

base::Status Collector::Start() {
  // Checked before the file is opened, since opening empties the results of an earlier run.
  if (probes.empty()) return std::unexpected(ErrNoProbes);
  auto file = base::OpenCreateOrEmpty(config.OutputCSVPath, 0666);
  QUENMAR_RETURN_IF_ERROR(file);
  probesResultsFile = std::move(*file);
  probesResultsWriter = std::make_unique<base::BufferedWriter>(probesResultsFile.get(), config.OutputCSVPath);

  (void)AddMetric(kTimestamp);
  // The timestamp is already registered and so takes the first column. A probe whose Init fails
  // stays in the list and is still collected.
  for (auto& probe : probes) {
    if (auto initialised = probe->Init(*this); !initialised) {
      log::Logf("error while collecting probe {} : {}", probe->Name(), initialised.error());
    }
  }

  std::string header;
  for (std::size_t i = 0; i < probeMetrics.size(); ++i) {
    if (i > 0) header += ',';
    header += probeMetrics[i];
  }
  header += '\n';
  base::Status written = probesResultsWriter->Write(header);
  // Flushing at once makes a full disk fail Start instead of showing up at the end of the run.
  if (written) written = probesResultsWriter->Flush();
  if (!written) {
    // No run follows, so nobody would stop what the probes started (the
    // dumpsys scripts would keep looping): release it here.
    shutdownProbes();
    probesResultsFile.Close();
    return written;
  }

  startRoutine();
  return base::Ok();
}

void Collector::startRoutine() {
  quit = runtime::Channel<runtime::Signal>(0);
  hasQuit = runtime::Channel<runtime::Signal>(0);
  sampler_ = std::thread([this] { routine(); });
}

void Collector::routine() {
  bool done = false;
  runtime::Select select;
  select.Recv(quit, [&](runtime::Signal) { done = true; }).Recv(ticker->C(), [&](runtime::SystemTime time) {
    // Later ticks are still received and dropped, so that the loop stays able to take the quit
    // signal.
    if (out_of_memory_) return;
    try {
      tick(time);
    } catch (const std::bad_alloc&) {
      // The row may be cut short: sample no more, and let Stop say so,
      // so that the run ends through its closing steps (which empty the
      // results) instead of an abort.
      out_of_memory_ = true;
      log::Logf("collection error: out of memory, sampling stopped");
    }
  });
  while (!done) select.Wait();
  ticker->Stop();
  hasQuit.Send({});
}

void Collector::tick(runtime::SystemTime time) {
  tickMetricValues.Clear();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // The division cuts off the rest: 1639478400123.999999 ms becomes 1639478400123.
  common::AddNumber(*this, kTimestamp, nanoseconds / 1'000'000);
  if (auto collected = collect(); !collected) log::Logf("collection error: {}", collected.error());
}

base::Status Collector::collect() {
  // Returning here skips the probes too, so a failed discovery leaves no row.
  if (auto discovered = env.Refresh(); !discovered) return discovered;
  collectProbes();
  return writeRow();
}

void Collector::collectProbes() {
  for (auto& probe : probes) {
    if (auto collected = probe->Collect(*this); !collected) {
      log::Logf("error while collecting probe {} : {}", probe->Name(), collected.error());
    }
  }
}

base::Status Collector::writeRow() { return probesResultsWriter->Write(tickMetricValues.Format()); }

base::Status Collector::Stop() {
  if (!sampler_.joinable()) return base::Fail("collector is not started");
  quit.Send({});
  shutdownProbes();
  // Must come before the join, as the sampling thread waits in its last send until someone
  // receives.
  hasQuit.Recv();
  sampler_.join();
  // The run's kept files go with it.
  env.Files().Clear();

  // The file is closed even if the flush fails. Of several errors, out of memory is reported
  // first, then the flush, then the close.
  const base::Status flushed = probesResultsWriter->Flush();
  const int closeError = probesResultsFile.Close();
  if (out_of_memory_) return base::Fail("sampling stopped: out of memory");
  if (!flushed) return flushed;
  if (closeError != 0) return std::unexpected(base::PathError("close", config.OutputCSVPath, closeError));
  return base::Ok();
}

void Collector::shutdownProbes() {
  for (auto& probe : probes) {
    if (auto shut = probe->Shutdown(*this); !shut) {
      log::Logf("error while shutting down probe {} : {}", probe->Name(), shut.error());
    }
  }
}

// A metric's position in probeMetrics is its column in the row. An unregistered name is accepted
// once per tick but gets no column.
base::Status Collector::Add(std::string_view metric, std::string_view value) {
  const auto registered = std::find(probeMetrics.begin(), probeMetrics.end(), metric);
  const bool fresh = registered != probeMetrics.end()
                         ? tickMetricValues.Set(static_cast<std::size_t>(registered - probeMetrics.begin()), value)
                         : tickMetricValues.SetUnregistered(metric);
  if (!fresh) return base::Failf("metric {} already exists", metric);
  return base::Ok();
}

base::Status Collector::AddMetric(std::string_view metric) {
  if (std::find(probeMetrics.begin(), probeMetrics.end(), metric) != probeMetrics.end()) {
    return base::Failf("metric {} already exists", metric);
  }
  // Both lists must grow together, or values would land in the wrong column.
  probeMetrics.emplace_back(metric);
  tickMetricValues.AddColumn();
  return base::Ok();
}

}  // namespace quenmar::lib::collector
