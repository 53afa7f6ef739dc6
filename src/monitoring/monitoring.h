#pragma once

// Measure control: the context of one run of the monitoring command and the
// operations that start a measure, ask the companion app to end it,
// announce its end and tidy the marker files. All of them run on the state
// machine's thread; only the measure's own task runs elsewhere.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "lib/runner.h"
#include "monitoring/logger.h"
#include "monitoring/params.h"
#include "runtime/channel.h"

namespace quenmar::monitoring {

class Monitoring {
 public:
  // `logger` must outlive the context.
  Monitoring(std::vector<std::string> packages, Logger& logger, Params params = {});
  // Undoes the signal registration of the latest StopCh.
  ~Monitoring();
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;

  // The packages to monitor, in the order given.
  const std::vector<std::string> Packages;
  // Made anew by each StartMeasure: gets SIGQUIT, SIGINT, SIGTERM and
  // SIGSEGV from then on. Only StartMeasure replaces it and only signal
  // delivery sends to it; the state machine reads it.
  runtime::Channel<int> StopCh{1};
  // Made anew by each StartMeasure: gets the outcome of the measure's test
  // run, once.
  runtime::Channel<base::Status> TestError{1};
  // Made anew by each StartMeasure: a value here ends the app's test (its
  // instrumentation is killed) when the app could not be asked to.
  runtime::Channel<int> end_test{1};

  // Starts a measure: a task of its own runs the app's monitoring test as
  // a measured test run (five probes, Wi-Fi left alone) and puts the outcome
  // into TestError; then the started broadcast. Fails without starting
  // anything with "no package set for monitoring", the removal of the app's
  // results or the runner's assembly, and then leaves "failed" and the
  // reason in the status files; a failed broadcast leaves the task running.
  base::Status StartMeasure();

  // Sends the stop broadcast with the step name of the stop marker (its
  // bytes as they are up to a first NUL byte and kMaxStepNameBytes, a cut
  // being logged; or "monitoring_<milliseconds>" when that is empty or the
  // marker unreadable), then removes both markers. A failed broadcast
  // leaves them.
  base::Status StopMeasure();

  // The stopped broadcast.
  base::Status SendEventStoppedMonitoring();

  // Removes the start and then the stop marker where present.
  base::Status ClearMonitoringFiles();

  // Removes the app's results directory with its content, if present.
  base::Status ClearLauncherAndroidTestResultsFiles();

  Logger& Log() const { return logger_; }
  const Params& Settings() const { return params_; }

  // The pause after one more failure in a row to remove the markers:
  // error_pause, then twice as long each time, at most error_pause_max.
  base::Duration NextErrorPause();
  // The markers are gone: the next failure pauses error_pause again.
  void ResetErrorPause() { error_pause_ = base::Duration::zero(); }

 private:
  // Everything of StartMeasure up to a runner ready to execute.
  base::Result<std::unique_ptr<lib::Runner>> prepareMeasure();

  Logger& logger_;
  const Params params_;
  bool stop_ch_registered_ = false;
  base::Duration error_pause_{0};
};

}  // namespace quenmar::monitoring
