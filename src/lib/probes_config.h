#pragma once

// Probe selection by name, and the assembly of a collector with the
// selected probes in their fixed order.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "lib/collector/collector.h"

namespace quenmar::lib {

// One switch per probe, all off unless a name turns them on.
struct ProbesConfig {
  bool Dumpsys = false;         // "dumpsys"
  bool Network = false;         // "network"
  bool ProcessCPU = false;      // "processcpu"
  bool ProcessMemory = false;   // "processmemory"
  bool PlatformCPU = false;     // "platformcpu"
  bool PlatformMemory = false;  // "platformmemory"

  friend bool operator==(const ProbesConfig&, const ProbesConfig&) = default;
};

// What NewVLMRCollector assembles a collector from.
struct CollectorConfig {
  base::Duration Interval{0};
  ProbesConfig Probes;
  // In the order the user gave them.
  std::vector<std::string> Packages;
};

// Turns probe names into switches. Names must match exactly; the first
// unknown one fails with "unknown probe <name>". An empty list is no error.
base::Result<ProbesConfig> BuildProbesConfig(std::span<const std::string> probes);

// "VLMR" is this agent's short name: the agent's collector, not yet started,
// writing PrefixPath("probe.results"), with
// the selected probes in this order whatever the order of the names:
// dumpsys, network, platform CPU, platform memory, process CPU, process
// memory. The network probe needs the packages' user ids: they are looked
// up here, once, and logged as "packages IDS: [id1 id2]". Fails with the
// collector's own check of the settings or with the lookup's failure.
base::Result<std::unique_ptr<collector::Collector>> NewVLMRCollector(CollectorConfig config);

}  // namespace quenmar::lib
