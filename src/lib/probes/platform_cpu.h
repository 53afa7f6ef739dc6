#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/common/probe.h"
#include "lib/probes/proc_file.h"

namespace quenmar::lib::probes {

// The counters of the aggregate "cpu" line of the system statistics file.
struct CPUReading {
  bool valid = false;  // false: no usable aggregate line
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0, guest = 0,
         guest_nice = 0;

  // Everything but idle; iowait counts as busy.
  double Busy() const { return user + nice + system + iowait + irq + softirq + steal + guest + guest_nice; }
  double Total() const { return Busy() + idle; }
};

// Reads the first line of a "stat" file: a label beginning with "cpu" and
// at least seven numbers. Anything else gives an invalid reading.
CPUReading ParseCPUReading(std::string_view firstLine);

// For tests, to start afresh: sets the process-wide previous reading from
// "<root>/stat" now.
void ResetPlatformCPUReadingForTesting(const std::string& root);

// Takes the process's first reading from "<root>/stat", unless one was
// taken already. A PlatformCPUProbe calls it when it is made, at the
// assembly of its collector, so that the first value covers the time since
// then (for a test run, since its command started), and the first value of
// a later collection in the same process the time since the previous
// collection's last one. Nothing reads the file before a command needs it.
void TakeFirstPlatformCPUReading(const std::string& root);

// "C_PL": the busy share of the device's CPU time since the previous
// reading, which is shared by every collection in the process.
class PlatformCPUProbe final : public common::Probe {
 public:
  // Reads "<root>/stat"; takes the process's first reading if none was.
  explicit PlatformCPUProbe(const std::string& root);

  base::Status Collect(common::ProbeCollector& collector) override;
  base::Status Init(common::ProbeCollector& collector) override;
  std::string_view Name() const override { return "PlatformCPUProbe"; }
  base::Status Shutdown(common::ProbeCollector& collector) override;

 private:
  std::string stat_path_;
  FileBuffer buffer_;
};

}  // namespace quenmar::lib::probes
