/*
 * Maps probe names to switches, and switches to a collector that holds the matching probes.
 * BuildProbesConfig's result goes into CollectorConfig::Probes, which NewVLMRCollector reads once
 * the collector itself has been made. Every failure returns early, and a collector that has only
 * some of its probes by then is destroyed with its unique_ptr.
 */
#include "lib/probes_config.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/common/proc_roots.h"
#include "lib/helpers/package_ids.h"
#include "lib/probes/dumpsys/dumpsys.h"
#include "lib/probes/network/network.h"
#include "lib/probes/platform_cpu.h"
#include "lib/probes/platform_memory.h"
#include "lib/probes/process_cpu.h"
#include "lib/probes/process_memory.h"
#include "log/log.h"
#include "util/paths.h"

namespace quenmar::lib {

base::Result<ProbesConfig> BuildProbesConfig(std::span<const std::string> probes) {
  ProbesConfig config;
  // A name given twice sets the same switch again and changes nothing. An unknown name discards
  // the switches set before it.
  for (const std::string& name : probes) {
    if (name == "dumpsys") {
      config.Dumpsys = true;
    } else if (name == "network") {
      config.Network = true;
    } else if (name == "processcpu") {
      config.ProcessCPU = true;
    } else if (name == "processmemory") {
      config.ProcessMemory = true;
    } else if (name == "platformcpu") {
      config.PlatformCPU = true;
    } else if (name == "platformmemory") {
      config.PlatformMemory = true;
    } else {
      return base::Failf("unknown probe {}", name);
    }
  }
  return config;
}

base::Result<std::unique_ptr<collector::Collector>> NewVLMRCollector(CollectorConfig config) {
  const common::ProcRoots roots = common::ProcRoots::FromEnvironment();
  // Made before any probe, so that bad settings fail without a package lookup.
  auto made = collector::Collector::New({
      .Interval = config.Interval,
      .Packages = config.Packages,
      .OutputCSVPath = util::PrefixPath("probe.results"),
      .proc_root = roots.processes,
  });
  QUENMAR_RETURN_IF_ERROR(made);
  std::unique_ptr<collector::Collector> collector = std::move(*made);

  const ProbesConfig& probes = config.Probes;
  // The order of these blocks is the order of the columns in the results, so moving one changes
  // the file's layout. config.Packages must stay intact here, as the network block reads it again.
  if (probes.Dumpsys) {
    collector->AddProbe(std::make_unique<probes::dumpsys::DumpsysProbe>(config.Packages));
  }
  if (probes.Network) {
    auto options = probes::network::NetworkProbeOptionsFromEnvironment(config.Interval);
    QUENMAR_RETURN_IF_ERROR(options);
    auto ids = helpers::FindPackageIDs(config.Packages);
    QUENMAR_RETURN_IF_ERROR(ids);
    // Logged only after the lookup has succeeded, and before the ids are moved into the probe.
    log::Logf("packages IDS: [{}]", fmt::join(*ids, " "));
    collector->AddProbe(std::make_unique<probes::network::NetworkProbe>(std::move(*ids), std::move(*options)));
  }
  if (probes.PlatformCPU) collector->AddProbe(std::make_unique<probes::PlatformCPUProbe>(roots.host));
  if (probes.PlatformMemory) collector->AddProbe(std::make_unique<probes::PlatformMemoryProbe>(roots.host));
  if (probes.ProcessCPU) collector->AddProbe(std::make_unique<probes::ProcessCPUProbe>(roots.processes));
  if (probes.ProcessMemory) collector->AddProbe(std::make_unique<probes::ProcessMemoryProbe>(roots.host));
  return collector;
}

}  // namespace quenmar::lib
