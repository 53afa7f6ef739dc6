#pragma once

// A small stand-in for the collector, for tests of probes: it keeps the
// registered metrics in order and the values of the current tick, and
// refuses a second value of one metric within a tick as the collector does.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/procfs/proc_files.h"

namespace quenmar::testing {

class FakeProbeEnv : public lib::common::ProbeEnv {
 public:
  std::span<const std::string> Packages() const override { return packages; }
  std::span<const std::int32_t> ProcessPIDs() const override { return pids; }

  std::vector<std::string> packages;
  std::vector<std::int32_t> pids;
};

class FakeProbeCollector : public lib::common::ProbeCollector {
 public:
  base::Status Add(std::string_view metric, std::string_view value) override {
    if (!values.emplace(std::string(metric), std::string(value)).second) {
      return base::Failf("metric {} already exists", metric);
    }
    return base::Ok();
  }
  base::Status AddMetric(std::string_view metric) override {
    for (const std::string& known : metrics) {
      if (known == metric) return base::Failf("metric {} already exists", metric);
    }
    metrics.emplace_back(metric);
    return base::Ok();
  }
  const lib::common::ProbeEnv& Env() const override { return env; }
  lib::procfs::ProcFiles& Files() override { return files; }

  // Starts a new tick: forgets the values of the previous one.
  void NextTick() {
    values.clear();
    files.NewTick();
  }

  // Runs one tick of `probe`: a new tick, then its Collect.
  base::Status Tick(lib::common::Probe& probe) {
    NextTick();
    return probe.Collect(*this);
  }

  // The value of a metric in this tick, or "" when none was added.
  std::string Value(const std::string& metric) const {
    auto found = values.find(metric);
    return found == values.end() ? std::string() : found->second;
  }

  FakeProbeEnv env;
  // Keeps no process's files; keeps the system's files of /proc.
  lib::procfs::ProcFiles files;
  std::vector<std::string> metrics;
  std::map<std::string, std::string> values;
};

// Takes values without keeping them, so that only the probe's own
// allocations are counted.
class DiscardingProbeCollector : public lib::common::ProbeCollector {
 public:
  base::Status Add(std::string_view, std::string_view) override { return base::Ok(); }
  base::Status AddMetric(std::string_view) override { return base::Ok(); }
  const lib::common::ProbeEnv& Env() const override { return env; }
  lib::procfs::ProcFiles& Files() override { return files; }

  FakeProbeEnv env;
  lib::procfs::ProcFiles files;
};

}  // namespace quenmar::testing
