#include "monitoring/states.h"

#include <thread>

#include "base/duration.h"
#include "base/files.h"
#include "monitoring/companion.h"
#include "runtime/select.h"
#include "runtime/signals.h"
#include "runtime/timer.h"
#include "util/paths.h"

namespace quenmar::monitoring {

std::unique_ptr<IState> IdleState::Run() {
  monitoring_.Log().Info("Run state idle");
  const std::string marker = util::LauncherAndroidPrefixPath(kStartMarker);
  while (base::IsMissing(marker)) std::this_thread::sleep_for(monitoring_.Settings().idle_polling);
  return std::make_unique<MonitoringState>(monitoring_);
}

std::unique_ptr<IState> MonitoringState::Run() {
  Logger& log = monitoring_.Log();
  log.Info("Run state monitoring");
  if (base::Status started = monitoring_.StartMeasure(); !started) {
    log.Errorf("Error while starting measure: {}", started.error());
    return std::make_unique<ErrorState>(monitoring_);
  }

  const Params& params = monitoring_.Settings();
  runtime::PeriodicTimer tick(params.stop_polling);
  runtime::Timer limit(params.measure_limit);
  const std::string stopMarker = util::LauncherAndroidPrefixPath(kStopMarker);
  std::unique_ptr<IState> next;
  // Ends the app's test that could not be asked to stop, so that no
  // instrumentation is left running, and waits a while for its outcome.
  const auto endTest = [&](base::Duration wait) {
    monitoring_.end_test.TrySend(1);
    (void)monitoring_.TestError.RecvFor(wait);
  };
  // Stops the measure on the agent's own account (limit or signal); a
  // failure leads to the error state.
  const auto stopMeasure = [&] {
    base::Status stopped = monitoring_.StopMeasure();
    if (!stopped) {
      log.Errorf("Error while stopping measure, {}", stopped.error());
      next = std::make_unique<ErrorState>(monitoring_);
    }
    return stopped.has_value();
  };

  runtime::Select select;
  select
      .Recv(limit.C(),
            [&](runtime::SystemTime) {
              log.Info("Timeout of 12 hours");
              if (stopMeasure()) {
                next = std::make_unique<IdleState>(monitoring_);
              } else {
                endTest(params.grace);
              }
            })
      .Recv(monitoring_.StopCh,
            [&](int signal) {
              log.Infof("Caught signal: {}", runtime::SignalName(signal));
              if (!stopMeasure()) {
                // The signal task ends the process after its grace time.
                endTest(params.grace);
                return;
              }
              // The signal task ends the process after its grace time in any
              // case; until then give the app the chance to end its test, so
              // that the runner stops the collector (flushing the results)
              // and writes the run's status instead of leaving "running".
              // An app that has not ended it within half that time has it
              // ended here, so that no instrumentation outlives the agent.
              if (!monitoring_.TestError.RecvFor(params.grace / 2)) endTest(params.grace / 2);
              next = std::make_unique<StoppedState>(monitoring_);
            })
      .Recv(monitoring_.TestError,
            [&](base::Status outcome) {
              log.Info("Test monitoring is finished");
              if (!outcome) log.Errorf("Error during test execution. Reason was: {}", outcome.error());
              if (base::Status sent = monitoring_.SendEventStoppedMonitoring(); !sent) {
                log.Errorf("Error when broadcasting STOPPED_MONITORING_EVENT: {}", sent.error());
              }
              next = std::make_unique<IdleState>(monitoring_);
            })
      .Recv(tick.C(), [&](runtime::SystemTime) {
        if (base::IsMissing(stopMarker)) return;
        if (base::Status stopped = monitoring_.StopMeasure(); !stopped) {
          log.Errorf("Error while stopping measure: {}", stopped.error());
          endTest(params.grace);
          next = std::make_unique<ErrorState>(monitoring_);
        }
      });
  while (!next) select.Wait();
  return next;
}

std::unique_ptr<IState> ErrorState::Run() {
  monitoring_.Log().Info("Run state error");
  if (base::Status cleared = monitoring_.ClearMonitoringFiles(); !cleared) {
    monitoring_.Log().Errorf("Could not clear files: {}", cleared.error());
    // Markers left behind would start the next measure at once: the pause
    // keeps a marker that cannot go from making a storm of measures.
    const base::Duration pause = monitoring_.NextErrorPause();
    monitoring_.Log().Infof("Waiting {} before looking for the markers again", base::FormatDuration(pause));
    std::this_thread::sleep_for(pause);
  } else {
    monitoring_.ResetErrorPause();
  }
  return std::make_unique<IdleState>(monitoring_);
}

std::unique_ptr<IState> StoppedState::Run() {
  monitoring_.Log().Info("Run state stopped");
  return std::make_unique<StoppedState>(monitoring_);
}

}  // namespace quenmar::monitoring
