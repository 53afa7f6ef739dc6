// monitoring_launch_driver [--idle D] [--stop D] [--limit D] [--grace D]
//                          [--test-timeout D] [--error-pause D] [package...]
//
// Runs LaunchMonitoring with the given periods and limits (the command's
// values where none is given) and the packages, as the monitoring command
// would: a failure prints "Fatal: <text>" and ends with exit status 1.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "log/log.h"
#include "monitoring/launch.h"

int main(int argc, char** argv) {
  using namespace quenmar;
  monitoring::Params params;
  std::vector<std::string> packages;
  const struct {
    std::string_view flag;
    base::Duration* value;
  } flags[] = {
      {"--idle", &params.idle_polling},         {"--stop", &params.stop_polling},
      {"--limit", &params.measure_limit},       {"--grace", &params.grace},
      {"--test-timeout", &params.test_timeout}, {"--error-pause", &params.error_pause},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    bool matched = false;
    for (const auto& [flag, value] : flags) {
      if (word != flag) continue;
      matched = true;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", argv[i]);
        return 2;
      }
      auto parsed = base::ParseDuration(argv[++i]);
      if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
        return 2;
      }
      *value = *parsed;
    }
    if (!matched) packages.emplace_back(word);
  }
  const base::Status status = monitoring::LaunchMonitoring(std::move(packages), params);
  if (!status) log::Fatalf("Fatal: {}", status.error());
  return 0;
}
