#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/probes/proc_file.h"
#include "lib/procfs/proc_files.h"

namespace quenmar::lib::probes {

// A process's CPU counters, in clock ticks.
struct ProcessTimes {
  std::int64_t UserTime = 0;
  std::int64_t SystemTime = 0;
  // When the process started (field 22 of its stat file, 0 when absent):
  // tells a new process under a reused id from the one seen before.
  std::uint64_t start_time = 0;

  std::int64_t Total() const { return UserTime + SystemTime; }
};

// The device's CPU time in all states: the sum of every field after the
// label of the aggregate line of "stat", each a signed decimal number.
base::Result<std::int64_t> ParseSystemStat(std::string_view firstLine);

// Fields 14 and 15 (utime, stime) and 22 (start time) of the text of a
// process's "stat" file, split at white space. `path` names the file in
// failures.
base::Result<ProcessTimes> ParseProcessStat(std::string_view content, std::string_view path);

// "C_ID": the mean over the monitored processes of each one's whole-percent
// share of the device's CPU time since the previous tick.
class ProcessCPUProbe final : public common::Probe {
 public:
  // Reads "<procRoot>/stat" and "<procRoot>/<pid>/stat".
  explicit ProcessCPUProbe(std::string procRoot);

  base::Status Collect(common::ProbeCollector& collector) override;
  base::Status Init(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "ProcessCPUProbe"; }
  base::Status Shutdown(common::ProbeCollector& collector) override;

  // The device's CPU time in all states since boot: the sum of the
  // aggregate line of "stat".
  base::Result<std::int64_t> readSystemStat(procfs::ProcFiles& files);
  // The counters of "<pid>/stat".
  base::Result<ProcessTimes> readProcessStat(procfs::ProcFiles& files, std::int32_t pid);

  // How many processes' counters are kept: those of the last computed tick.
  std::size_t TrackedProcesses() const { return oldProcessesTimes.size(); }

 private:
  std::string proc_root_;
  std::string stat_path_;
  std::string path_;
  // For the files that are not kept.
  FileBuffer buffer_;

  // A process's counters with the tick that last listed it: a computed
  // tick drops the processes it did not list, so that the table follows
  // the running processes instead of every process ever seen.
  struct Tracked {
    ProcessTimes times;
    std::uint64_t tick = 0;
  };

  std::int64_t oldTotalCPUTime = 0;
  std::uint64_t tick_ = 0;
  std::unordered_map<std::int32_t, Tracked> oldProcessesTimes;
};

}  // namespace quenmar::lib::probes
