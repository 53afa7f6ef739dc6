#pragma once

// A collector stand-in for probe tests: it records metrics and values and
// hands out a process list that the test sets.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/common/probe.h"

namespace quenmar::lib::probes {

class FakeEnv final : public common::ProbeEnv {
 public:
  std::span<const std::string> Packages() const override { return packages; }
  std::span<const std::int32_t> ProcessPIDs() const override { return pids; }

  std::vector<std::string> packages{"com.example.app"};
  std::vector<std::int32_t> pids;
};

class FakeCollector final : public common::ProbeCollector {
 public:
  base::Status Add(std::string_view metric, std::string_view value) override {
    if (!values.emplace(std::string(metric), std::string(value)).second) {
      return base::Failf("metric {} already exists", metric);
    }
    return base::Ok();
  }
  base::Status AddMetric(std::string_view metric) override {
    metrics.emplace_back(metric);
    return base::Ok();
  }
  const common::ProbeEnv& Env() const override { return env; }

  // Runs one tick: forgets the previous values and collects.
  base::Status Tick(common::Probe& probe) {
    values.clear();
    return probe.Collect(*this);
  }

  FakeEnv env;
  std::vector<std::string> metrics;
  std::map<std::string, std::string> values;
};

}  // namespace quenmar::lib::probes
