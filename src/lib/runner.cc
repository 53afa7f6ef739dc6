#include "lib/runner.h"

#include <chrono>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/clean.h"
#include "lib/helpers/instrumentation.h"
#include "lib/helpers/test_status.h"
#include "lib/interruption.h"
#include "lib/status_files.h"
#include "log/log.h"
#include "runtime/signals.h"
#include "util/exec.h"
#include "util/paths.h"

namespace quenmar::lib {
namespace {

using namespace std::chrono_literals;

// Time limit of the companion app's Wi-Fi test.
constexpr base::Duration kWifiInstrumentationTimeout = 60s;

// Time limit of "svc wifi": it answers within a second on a sound phone, and
// a service tool that hangs must not keep Wi-Fi off for good.
constexpr base::Duration kServiceToolTimeout = 15s;

// "[{status trace name group} {...}]": each record's four fields in field
// order.
std::string FormatRecords(const std::vector<helpers::TestStatus>& records) {
  std::string text = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    if (i > 0) text.push_back(' ');
    fmt::format_to(std::back_inserter(text), "{{{} {} {} {}}}", record.Status, record.StackTrace, record.TestName,
                   record.TestGroupName);
  }
  text.push_back(']');
  return text;
}

}  // namespace

Runner::Runner(RunnerConfig config, std::unique_ptr<common::RunnerCollector> collector)
    : config(std::move(config)), collector(std::move(collector)) {}

Runner::~Runner() = default;

base::Status Runner::Execute() {
  std::optional<Interruption> interruption;
  if (interruptible_) interruption.emplace();
  interruption_ = interruption ? &*interruption : nullptr;
  interruptedBy_ = 0;
  testEnded_ = false;
  base::Status result = executeRun();
  // Also a signal that came after the last file was written: it was caught
  // here, so the caller must still end by it.
  if (interruption) interruptedBy_ = interruption->Signal();
  if (interruptedBy_ != 0 && testEnded_) {
    log::Logf("Caught signal after the test had ended: {}; results kept", runtime::SignalName(interruptedBy_));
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

bool Runner::interruptedBeforeTheEnd() const { return !testEnded_ && interrupted(); }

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
    auto records = helpers::LaunchInstrumentation(testConfig.Instrumentation, testConfig.InstrumentationParameters,
                                                  testConfig.Timeout, cancel);
    base::Status outcome;
    if (records) {
      outcome = helpers::WriteTestsStatus(*records);
      if (!outcome) log::Logf("Error while writing tests Status");
    } else {
      // Moved, not copied: the message may hold a whole output.
      outcome = std::unexpected(std::move(records).error());
    }
    if (!outcome) clearResults = true;
    // Not stopped by a signal: from here on the test's outcome and records
    // are the run's, whatever signal comes during the closing steps.
    testEnded_ = !interrupted();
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
  const std::string word = wifiEnabled ? "enable" : "disable";
  log::Logf("Switching WIFI state to: {}...", word);

  const util::CommandOutput service = util::SimpleExecWithTimeout("svc", {"wifi", word}, kServiceToolTimeout, cancel);
  if (service.status) {
    log::Logf("Switching WIFI state to: {}... Done.", word);
    return base::Ok();
  }
  // Interrupted: the companion app must not switch in its place either.
  if (service.canceled) return service.status;
  if (service.timed_out) {
    log::Logf("svc wifi {} did not end within {}: stopped", word, base::FormatDuration(kServiceToolTimeout));
  }

  // The service tool failed: let the companion app switch.
  auto records = helpers::LaunchInstrumentation(
      kCompanionInstrumentation,
      {"-e", "class", fmt::format("{}#{}", kCompanionWifiClass, kCompanionWifiTest), "-e", "wifiEnabled",
       wifiEnabled ? "true" : "false"},
      kWifiInstrumentationTimeout, cancel);
  if (!records) {
    log::Logf("Could not switch WIFI state with instrumentation: {}", records.error().message());
    return std::unexpected(records.error());
  }
  if (records->empty()) {
    return base::Fail("Could not switch WIFI state with instrumentation. The instrumentation does not seem to exist");
  }
  const helpers::TestStatus& first = records->front();
  if (first.TestName == kCompanionWifiTest && first.TestGroupName == kCompanionWifiClass &&
      first.Status != helpers::kStatusSuccess) {
    log::Logf("Could not switch WIFI state with instrumentation: {}", first.StackTrace);
    return base::Failf("Could not switch WIFI state to {} with instrumentation. TestsStatus: {}", word,
                       FormatRecords(*records));
  }
  log::Logf("Switching WIFI state to: {}... Done.", word);
  return base::Ok();
}

base::Status Runner::SetTestDuration(base::Duration duration) const { return WriteTestDuration(duration); }
base::Status Runner::SetCleanStatus() const { return WriteTestStatus(kTestStatusClean); }
base::Status Runner::SetRunningStatus() const { return WriteTestStatus(kTestStatusRunning); }
base::Status Runner::SetFailedStatus() const { return WriteTestStatus(kTestStatusFailed); }
base::Status Runner::SetSuccessStatus() const { return WriteTestStatus(kTestStatusSuccess); }

base::Status Runner::Clean() const { return lib::Clean(); }
base::Status Runner::CleanResults() const { return lib::CleanResults(); }

}  // namespace quenmar::lib
