#include "lib/wifi/wifi.h"

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/duration.h"
#include "lib/helpers/instrumentation.h"
#include "lib/helpers/test_status.h"
#include "log/log.h"
#include "util/exec.h"

namespace quenmar::lib::wifi {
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

base::Status SetWifiEnabled(bool wifiEnabled, const runtime::Channel<int>* cancel) {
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
  auto records =
      helpers::LaunchInstrumentation(kCompanionInstrumentation,
                                     {"-e", "class", fmt::format("{}#{}", kCompanionWifiClass, kCompanionWifiTest),
                                      "-e", "wifiEnabled", wifiEnabled ? "true" : "false"},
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

}  // namespace quenmar::lib::wifi
