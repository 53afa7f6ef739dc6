#include "monitoring/monitoring.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.h"
#include "lib/probes_config.h"
#include "lib/run_lock.h"
#include "lib/runner.h"
#include "lib/status_files.h"
#include "monitoring/broadcast.h"
#include "monitoring/companion.h"
#include "monitoring/remove_all.h"
#include "runtime/signals.h"
#include "util/paths.h"

namespace quenmar::monitoring {
namespace {

bool StatusReadable(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Removes a file or an empty directory.
base::Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return base::Ok();
  int error = errno;
  if (::rmdir(path.c_str()) == 0) return base::Ok();
  if (errno != ENOTDIR) error = errno;
  return std::unexpected(base::PathError("remove", path, error));
}

// An argument reaches a program only up to its first NUL byte, and the
// system refuses one above 128 KiB: cut the step name to what the app can
// get, at a character boundary, and say so.
void MakeStepNameSafe(std::string& stepName, Logger& logger) {
  if (const std::size_t nul = stepName.find('\0'); nul != std::string::npos) {
    logger.Infof("Step name cut at its first NUL byte, from {} to {} bytes", stepName.size(), nul);
    stepName.resize(nul);
  }
  if (stepName.size() > kMaxStepNameBytes) {
    std::size_t size = kMaxStepNameBytes;
    while (size > 0 && (static_cast<unsigned char>(stepName[size]) & 0xC0) == 0x80) --size;
    logger.Infof("Step name cut from {} to {} bytes", stepName.size(), size);
    stepName.resize(size);
  }
}

std::string MadeUpStepName() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("{}{}", kStepNamePrefix, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

Monitoring::Monitoring(std::vector<std::string> packages, Logger& logger, Params params)
    : Packages(std::move(packages)), logger_(logger), params_(params) {}

Monitoring::~Monitoring() {
  if (stop_ch_registered_) runtime::StopSignals(StopCh);
}

base::Status Monitoring::StartMeasure() {
  // A measure is a test run: the work directory must not be another run's,
  // and a measure refused here touches nothing.
  auto lock = lib::RunLock::Acquire();
  QUENMAR_RETURN_IF_ERROR(lock);
  auto runner = prepareMeasure();
  if (!runner) {
    lib::WriteFailureBeforeRun(runner.error());
    return std::unexpected(runner.error());
  }

  TestError = runtime::Channel<base::Status>(1);
  end_test = runtime::Channel<int>(1);
  (*runner)->SetCancel(end_test);
  std::thread([runner = std::move(*runner), lock = std::optional(std::move(*lock)), outcome = TestError]() mutable {
    base::Status result = runner->Execute();
    // Gone before the outcome is out: whoever reads it may end the process
    // or start the next measure.
    runner.reset();
    lock.reset();
    outcome.TrySend(std::move(result));
  }).detach();

  return RunAm(logger_, {"broadcast", "-a", std::string(kStartedAction)});
}

base::Result<std::unique_ptr<lib::Runner>> Monitoring::prepareMeasure() {
  if (Packages.empty()) return base::Fail("no package set for monitoring");

  // The queue of an earlier measure is read no more: drop its registration
  // rather than keep one per measure for the life of the process.
  if (stop_ch_registered_) runtime::StopSignals(StopCh);
  StopCh = runtime::Channel<int>(1);
  runtime::NotifySignals(StopCh, {SIGQUIT, SIGINT, SIGTERM, SIGSEGV});
  stop_ch_registered_ = true;

  QUENMAR_RETURN_IF_ERROR(ClearLauncherAndroidTestResultsFiles());

  const std::vector<std::string> probeNames(kProbes.begin(), kProbes.end());
  auto probes = lib::BuildProbesConfig(probeNames);
  QUENMAR_RETURN_IF_ERROR(probes);

  lib::RunnerConfig config{
      .Test =
          lib::TestConfig{
              .Timeout = params_.test_timeout,
              .InitialWait = base::Duration::zero(),
              .Instrumentation = std::string(kInstrumentation),
              .InstrumentationParameters =
                  std::vector<std::string>(kInstrumentationParameters.begin(), kInstrumentationParameters.end()),
              .MonitoredPackages = Packages,
              .NetworkMode = std::string(lib::kNetworkModeWifi),
          },
      .Probes = *probes,
  };
  return lib::NewRunner(std::move(config));
}

base::Status Monitoring::StopMeasure() {
  std::string stepName;
  if (auto content = base::ReadFile(util::LauncherAndroidPrefixPath(kStopMarker)); content) {
    stepName = std::move(*content);
  } else {
    logger_.Info("Could not read monitoring_stop file");
  }
  MakeStepNameSafe(stepName, logger_);
  if (stepName.empty()) stepName = MadeUpStepName();

  base::Status sent = RunAm(
      logger_, {"broadcast", "-a", std::string(kStopAction), "--es", std::string(kStepNameExtra), std::move(stepName)});
  if (!sent) return sent;
  return ClearMonitoringFiles();
}

base::Status Monitoring::SendEventStoppedMonitoring() {
  return RunAm(logger_, {"broadcast", "-a", std::string(kStoppedAction)});
}

base::Status Monitoring::ClearMonitoringFiles() {
  for (const std::string_view marker : {kStartMarker, kStopMarker}) {
    const std::string path = util::LauncherAndroidPrefixPath(marker);
    if (!StatusReadable(path)) continue;
    if (base::Status removed = Remove(path); !removed) return removed;
  }
  return base::Ok();
}

base::Duration Monitoring::NextErrorPause() {
  error_pause_ = error_pause_ == base::Duration::zero() ? params_.error_pause : 2 * error_pause_;
  if (error_pause_ > params_.error_pause_max) error_pause_ = params_.error_pause_max;
  return error_pause_;
}

base::Status Monitoring::ClearLauncherAndroidTestResultsFiles() {
  const std::string& results = util::LauncherResultsDir();
  if (!StatusReadable(results)) return base::Ok();
  return RemoveAll(results);
}

}  // namespace quenmar::monitoring
