#pragma once

// One measured test run: clear what earlier runs left, mark the run as
// running, sample the monitored packages while the test instrumentation
// runs (Wi-Fi off unless the test uses it), and leave the run's status,
// error text and duration in the work directory for the host.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/probes_config.h"
#include "runtime/channel.h"

namespace quenmar::lib {

class Interruption;

// The network mode that leaves Wi-Fi alone; any other one switches it off
// for the test. Compared exactly.
inline constexpr std::string_view kNetworkModeWifi = "WIFI";

struct TestConfig {
  // Time limit of the test instrumentation.
  base::Duration Timeout{0};
  // Delay between marking the run as running and starting the test.
  base::Duration InitialWait{0};
  // The component to run, package/runner class.
  std::string Instrumentation;
  // Passed to the activity manager in front of the component, unchanged.
  std::vector<std::string> InstrumentationParameters;
  std::vector<std::string> MonitoredPackages;
  std::string NetworkMode;
};

struct RunnerConfig {
  TestConfig Test;
  ProbesConfig Probes;
};

class Runner {
 public:
  // The configuration is taken as it is (NewRunner defaults the network
  // mode); the runner owns the collector.
  Runner(RunnerConfig config, std::unique_ptr<common::RunnerCollector> collector);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs a whole test run on the calling thread. The failure of the test
  // itself is not returned: it is left as "failed" in "test.status" and its
  // text in "probe.err". Returned are only the failures to clean or to
  // write "test.status" or "test.duration".
  base::Status Execute();

  // wifi::SetWifiEnabled, except in network mode "WIFI", where it does
  // nothing. Safe to call from any thread.
  base::Status SetWifiEnabled(bool wifiEnabled) const;

  base::Status SetTestDuration(base::Duration duration) const;
  base::Status SetCleanStatus() const;
  base::Status SetRunningStatus() const;
  base::Status SetFailedStatus() const;
  base::Status SetSuccessStatus() const;

  // See lib/clean.h.
  base::Status Clean() const;
  base::Status CleanResults() const;

  // With true, an interrupt, termination or quit signal during Execute ends the
  // run in order: the instrumentation is stopped, the collector stopped,
  // Wi-Fi switched back on, the results emptied, "failed" and
  // "interrupted by signal: <name>" written; Execute then returns and
  // InterruptedBy() names the signal, by which the caller should end the
  // process. A signal that comes once the instrumentation has ended by
  // itself and its records are written lets the closing steps finish and
  // keeps the results and the run's outcome; it is logged and still named
  // by InterruptedBy(). Off by default: the signals keep their usual
  // reaction.
  void SetInterruptible(bool interruptible) { interruptible_ = interruptible; }

  // Without interruption by signals: a value arriving in `cancel` ends the
  // test instrumentation early (as its time limit does, with "Canceled" as
  // the cause); the closing steps follow as usual.
  void SetCancel(runtime::Channel<int> cancel) { cancel_ = std::move(cancel); }

  // The signal that interrupted the latest Execute, 0 when none did.
  int InterruptedBy() const { return interrupted_by_; }

  const RunnerConfig& Config() const { return config; }

 private:
  // Execute's steps, with interruption_ set when interruptible.
  base::Status executeRun();
  base::Status runTests(TestConfig testConfig);
  base::Status setWifiEnabled(bool wifiEnabled, const runtime::Channel<int>* cancel) const;
  // Whether a signal has interrupted the run in progress.
  bool interrupted() const;
  // Whether a signal came before the instrumentation ended by itself and
  // its records were written.
  bool interruptedBeforeTheEnd() const;

  RunnerConfig config;
  std::unique_ptr<common::RunnerCollector> collector;
  bool interruptible_ = false;
  int interrupted_by_ = 0;
  // Set once the instrumentation has ended without a signal and its
  // records are written: a later signal keeps the run's outcome.
  bool test_ended_ = false;
  std::optional<runtime::Channel<int>> cancel_;
  // Set while an interruptible Execute runs.
  Interruption* interruption_ = nullptr;
};

// Checks the configuration, assembles the collector (every 200 ms, the
// configured probes and packages, "probe.results") and defaults an empty
// network mode to "WIFI". Fails with "no package set for monitoring" or
// the assembly's error.
base::Result<std::unique_ptr<Runner>> NewRunner(RunnerConfig config);

}  // namespace quenmar::lib
