/*
 * Turns a run configuration into a runner: the package list is checked first, a collector is built
 * from it, and both are handed over to the runner.
 */
#include <chrono>
#include <utility>

#include "lib/probes_config.h"
#include "lib/runner.h"

namespace quenmar::lib {
namespace {

using namespace std::chrono_literals;

// Test runs always sample at this interval.
constexpr base::Duration kSamplingInterval = 200ms;

}  // namespace

base::Result<std::unique_ptr<Runner>> NewRunner(RunnerConfig config) {
  if (config.Test.MonitoredPackages.empty()) return base::Fail("no package set for monitoring");
  auto collector = NewVLMRCollector(CollectorConfig{
      .Interval = kSamplingInterval,
      .Probes = config.Probes,
      .Packages = config.Test.MonitoredPackages,
  });
  // Only an empty mode gets the default; one set by the caller is kept.
  if (config.Test.NetworkMode.empty()) config.Test.NetworkMode = kNetworkModeWifi;
  QUENMAR_RETURN_IF_ERROR(collector);
  return std::make_unique<Runner>(std::move(config), std::move(*collector));
}

}  // namespace quenmar::lib
