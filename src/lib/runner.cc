#include "lib/runner.h"

#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/clean.h"
#include "lib/helpers/instrumentation.h"
#include "lib/helpers/test_status.h"
#include "lib/helpers/test_timeline.h"
#include "lib/interruption.h"
#include "lib/status_files.h"
#include "lib/wifi/wifi.h"
#include "log/log.h"
#include "runtime/signals.h"
#include "util/paths.h"

namespace quenmar::lib {
Runner::Runner(RunnerConfig config, std::unique_ptr<common::RunnerCollector> collector)
    : config(std::move(config)), collector(std::move(collector)) {}

Runner::~Runner() = default;

base::Status Runner::Execute() {
  std::optional<Interruption> interruption;
  if (interruptible_) interruption.emplace();
  interruption_ = interruption ? &*interruption : nullptr;
  interrupted_by_ = 0;
  test_ended_ = false;
  base::Status result = executeRun();
  // Also a signal that came after the last file was written: it was caught
  // here, so the caller must still end by it.
  if (interruption) interrupted_by_ = interruption->Signal();
  if (interrupted_by_ != 0 && test_ended_) {
    log::Logf("Caught signal after the test had ended: {}; results kept", runtime::SignalName(interrupted_by_));
  }
  interruption_ = nullptr;
  return result;
}

base::Status Runner::executeRun() {
  if (base::Status cleaned = Clean(); !cleaned) return cleaned;
  if (base::Status running = SetRunningStatus(); !running) {
    log::Logf("{}", running.error().message());
    return running;
  }

  const base::Duration wait = config.Test.InitialWait;
  log::Logf("Waiting {} before starting the tests", base::FormatDuration(wait));
  if (interruption_ != nullptr) {
    interruption_->WaitFor(wait);
  } else if (wait > base::Duration::zero()) {
    std::this_thread::sleep_for(wait);
  }

  const auto start = std::chrono::steady_clock::now();
  base::Status result = interrupted() ? base::Ok() : runTests(config.Test);
  if (interruptedBeforeTheEnd()) {
    result = base::Failf("interrupted by signal: {}", runtime::SignalName(interruption_->Signal()));
  }

  if (!result) {
    const std::string& message = result.error().message();
    log::Logf("Test finished with error");
    log::WriteLine(message);  // may hold a whole output: not copied
    log::LogError(util::PrefixPath("probe.err"), message);
    if (base::Status failed = SetFailedStatus(); !failed) {
      log::Logf("{}", failed.error().message());
      return failed;
    }
  } else {
    log::Logf("Test finished with success");
    if (base::Status success = SetSuccessStatus(); !success) {
      log::Logf("{}", success.error().message());
      return success;
    }
  }
  return SetTestDuration(std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - start));
}

bool Runner::interrupted() const { return interruption_ != nullptr && interruption_->Signal() != 0; }

bool Runner::interruptedBeforeTheEnd() const { return !test_ended_ && interrupted(); }

base::Status Runner::runTests(TestConfig testConfig) {
  if (testConfig.Instrumentation.empty()) return base::Fail("Empty instrumentation");
  if (!collector) return base::Fail("no collector has been assembled for this runner");

  log::Logf("Starting collector");
  if (base::Status started = collector->Start(); !started) return started;

  const runtime::Channel<int>* cancel =
      interruption_ != nullptr ? &interruption_->Cancel() : (cancel_ ? &*cancel_ : nullptr);
  bool clearResults = false;
  const auto testStep = [&]() -> base::Status {
    if (interrupted()) return base::Ok();
    if (testConfig.NetworkMode != kNetworkModeWifi) {
      if (base::Status off = setWifiEnabled(false, cancel); !off) {
        clearResults = true;
        return off;
      }
    }
    if (interrupted()) return base::Ok();

    log::Logf("Launching instrumentation {} with parameters [{}]", testConfig.Instrumentation,
              fmt::join(testConfig.InstrumentationParameters, " "));
    // Each test's start and end, noted while the output arrives and
    // written once the test has ended.
    helpers::TestTimeline timeline;
    helpers::TimelineFile timeline_file(helpers::TestsTimelinePath());
    const auto follow = [&timeline, &timeline_file](std::string_view piece) {
      timeline.Read(piece, helpers::UnixMillis(std::chrono::system_clock::now()));
      timeline_file.Append(timeline.TakeEnded());
    };
    auto records = helpers::LaunchInstrumentation(testConfig.Instrumentation, testConfig.InstrumentationParameters,
                                                  testConfig.Timeout, cancel, follow);
    base::Status outcome;
    if (records) {
      outcome = helpers::WriteTestsStatus(*records);
      if (!outcome) {
        log::Logf("Error while writing tests Status");
      } else if (base::Status written = timeline_file.Finish(timeline.TakeAll()); !written) {
        // The timeline adds to the outcome and the samples; without it they
        // still hold, so the run keeps its outcome.
        log::Logf("{}", written.error().message());
      }
    } else {
      // Moved, not copied: the message may hold a whole output.
      outcome = std::unexpected(std::move(records).error());
    }
    if (!outcome) clearResults = true;
    // Not stopped by a signal: from here on the test's outcome and records
    // are the run's, whatever signal comes during the closing steps.
    test_ended_ = !interrupted();
    log::Logf("Finished tests");
    return outcome;
  };
  base::Status result;
  try {
    result = testStep();
  } catch (const std::bad_alloc&) {
    // A huge output, say: what was allocated for it is gone by now, and the
    // closing steps below must still run (Wi-Fi back on above all).
    clearResults = true;
    result = base::Fail("out of memory while running the tests");
  }

  // Closing steps, on every way out once the collector has started.
  log::Logf("Stopping collector");
  if (base::Status stopped = collector->Stop(); !stopped) {
    clearResults = true;
    log::Logf("An error occurred while stopping the collector: {}", stopped.error().message());
  }
  if (base::Status on = SetWifiEnabled(true); !on) {
    log::Logf("Error while turning on WIFI: {}", on.error().message());
  }
  if (clearResults || interruptedBeforeTheEnd()) (void)CleanResults();
  return result;
}

base::Status Runner::SetWifiEnabled(bool wifiEnabled) const { return setWifiEnabled(wifiEnabled, nullptr); }

base::Status Runner::setWifiEnabled(bool wifiEnabled, const runtime::Channel<int>* cancel) const {
  if (config.Test.NetworkMode == kNetworkModeWifi) return base::Ok();
  return wifi::SetWifiEnabled(wifiEnabled, cancel);
}

base::Status Runner::SetTestDuration(base::Duration duration) const { return WriteTestDuration(duration); }
base::Status Runner::SetCleanStatus() const { return WriteTestStatus(kTestStatusClean); }
base::Status Runner::SetRunningStatus() const { return WriteTestStatus(kTestStatusRunning); }
base::Status Runner::SetFailedStatus() const { return WriteTestStatus(kTestStatusFailed); }
base::Status Runner::SetSuccessStatus() const { return WriteTestStatus(kTestStatusSuccess); }

base::Status Runner::Clean() const { return lib::Clean(); }
base::Status Runner::CleanResults() const { return lib::CleanResults(); }

}  // namespace quenmar::lib
