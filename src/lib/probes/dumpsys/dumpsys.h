#pragma once

// DumpsysProbe: the Objects and SQL counters of "dumpsys meminfo" for the
// monitored packages. dumpsys never runs on the sampling thread: Init starts
// one looping script per package, each leaving the latest output in
// "probe-dumpsys-<package>.txt" of the work directory, and every tick only
// reads and parses those files.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/probes/dumpsys/meminfo.h"

namespace quenmar::lib::probes::dumpsys {

class DumpsysProbe : public common::Probe {
 public:
  explicit DumpsysProbe(std::vector<std::string> packages);

  // Registers the metrics, writes "dumpsys.sh" (mode 0755) and starts
  // "sh <script> <package>" for each package from a thread of its own,
  // waiting 500 ms for them.
  base::Status Init(common::ProbeCollector& collector) override;
  // Adds each package's values; a package whose file cannot be read or
  // parsed offers "0" for every metric. The first offer of a metric stands.
  base::Status Collect(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "DumpsysProbe"; }
  // Sends SIGINT to each script, reaps those that ended, and removes the
  // output and temporary files.
  base::Status Shutdown(common::ProbeCollector& collector) override;

  // The metrics found in the package's latest output file: all of kMetrics,
  // not only the view counters the name speaks of. A file that
  // cannot be read is logged ("Error while reading dumpsys file for package
  // <p>: <error>") and fails.
  base::Result<MeminfoValues> getViewsMetrics(std::string_view packageName);

  // For tests: the process ids of the scripts started and not yet reaped,
  // in the order they were started.
  std::vector<pid_t> ScriptProcessesForTesting() const;

  // Set by the constructor from the assembly's package list; nothing writes
  // it afterwards.
  std::vector<std::string> Packages;

 private:
  void startScripts(const std::string& script);

  mutable std::mutex mutex_;
  // The started scripts ("sh dumpsys.sh <package>"), as process ids;
  // guarded by mutex_.
  std::vector<pid_t> DumpsysScriptCmds;
  // Per package, in the order of Packages: the output file and the script's
  // temporary file.
  std::vector<std::string> output_files_;
  std::vector<std::string> temporary_files_;
  // The file read at each tick; its capacity is kept.
  std::string content_;
};

}  // namespace quenmar::lib::probes::dumpsys
